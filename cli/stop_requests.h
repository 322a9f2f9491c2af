// Requests from outside to stop card work: SIGINT and SIGTERM on POSIX, the console's Ctrl-C, Ctrl-Break and
// close events on Windows. One file per platform.
#pragma once

namespace kalvo::cli {

// While one lives, those requests only set a flag, which the waiting thread polls; the handling from before
// comes back when it goes. One at a time.
class StopRequests {
public:
    StopRequests();
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    // True once a request came in since the current StopRequests began.
    static bool Requested() noexcept;
};

} // namespace kalvo::cli
