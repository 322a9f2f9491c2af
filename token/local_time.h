// The local calendar time of a moment, thread-safe: one file per platform (localtime_r, localtime_s).
#pragma once

#include <ctime>

namespace kalvo {

std::tm LocalCalendarTime(std::time_t moment);

} // namespace kalvo
