// The local calendar time on Windows, where the C runtime's thread-safe form takes its arguments the other
// way round.
#include "wall_time.h"

namespace kalvo {

std::tm LocalCalendarTime(std::time_t moment) {
    std::tm local{};
    localtime_s(&local, &moment);
    return local;
}

} // namespace kalvo
