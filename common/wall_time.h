// The local wall clock as the program compares dates with it, and the dates as it writes them: the calendar
// time per platform (localtime_r, localtime_s) in one file each, the rest in wall_time.cpp.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace kalvo {

// A date and time as written, with no time zone applied: certificate dates, and the local wall clock they are
// compared with.
using WallTime = std::chrono::sys_seconds;

// The local calendar time of a moment, thread-safe.
std::tm LocalCalendarTime(std::time_t moment);

// Now, on the local wall clock.
WallTime LocalWallClockNow();

// "DD.MM.YYYY", as every date is shown and reported.
std::string DayMonthYear(WallTime time);

} // namespace kalvo
