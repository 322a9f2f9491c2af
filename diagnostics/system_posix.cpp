// The system's name for the diagnostics report (POSIX).
#include "collect.h"

#include <sys/utsname.h>

namespace kalvo::diagnostics {

std::string SystemText() {
    utsname name{};
    if (uname(&name) != 0)
        return "neznan";
    return std::string(name.sysname) + " " + name.release + " " + name.machine;
}

} // namespace kalvo::diagnostics
