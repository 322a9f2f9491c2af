// The wall clock and the written date, over the platform's calendar time.
#include "wall_time.h"

#include <cstdio>

namespace kalvo {

// Turns the local calendar time into a zoneless time point and a time point into its written date;
// nothing is shared between calls.
WallTime LocalWallClockNow() {
    const std::tm local = LocalCalendarTime(std::time(nullptr));
    using namespace std::chrono;
    // tm counts years from 1900 and months from 0: 124 and 2 give March 2024.
    const year_month_day date{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                              day{static_cast<unsigned>(local.tm_mday)}};
    return sys_days{date} + hours{local.tm_hour} + minutes{local.tm_min} + seconds{local.tm_sec};
}

std::string DayMonthYear(WallTime time) {
    using namespace std::chrono;
    const year_month_day date{floor<days>(time)};
    char text[16];
    std::snprintf(text, sizeof text, "%02u.%02u.%04d", static_cast<unsigned>(date.day()),
                  static_cast<unsigned>(date.month()), static_cast<int>(date.year()));
    return text;
}

} // namespace kalvo
