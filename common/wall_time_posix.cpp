// The local calendar time on POSIX systems.
#include "wall_time.h"

namespace kalvo {

std::tm LocalCalendarTime(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    return local;
}

} // namespace kalvo
