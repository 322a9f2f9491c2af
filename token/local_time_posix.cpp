// Local time on POSIX systems.
#include "local_time.h"

namespace kalvo {

std::tm LocalCalendarTime(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    return local;
}

} // namespace kalvo
