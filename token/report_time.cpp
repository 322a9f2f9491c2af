// The report's dates and clock, apart from the report itself: a program that reads no report but keeps the
// clock (kalvo-cli status, through ControllerOptions::Now) then links no X.509 reader.
#include "certificate_report.h"
#include "local_time.h"

#include <cstdio>
#include <ctime>

namespace kalvo {

std::string FormatReportDate(WallTime time) {
    using namespace std::chrono;
    const year_month_day date{floor<days>(time)};
    char text[16];
    std::snprintf(text, sizeof text, "%02u.%02u.%04d", static_cast<unsigned>(date.day()),
                  static_cast<unsigned>(date.month()), static_cast<int>(date.year()));
    return text;
}

WallTime LocalWallClockNow() {
    const std::tm local = LocalCalendarTime(std::time(nullptr));
    using namespace std::chrono;
    const year_month_day date{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                              day{static_cast<unsigned>(local.tm_mday)}};
    return sys_days{date} + hours{local.tm_hour} + minutes{local.tm_min} + seconds{local.tm_sec};
}

} // namespace kalvo
