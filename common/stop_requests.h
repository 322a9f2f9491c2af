// Requests from outside to stop the program: SIGINT, SIGTERM and SIGHUP on POSIX, the console's Ctrl-C,
// Ctrl-Break, close, logoff and shutdown events on Windows. One file per platform; kalvo-cli and Kalvo share
// it.
#pragma once

#include <functional>
#include <memory>

namespace kalvo {

// While one lives, those requests no longer end the program at once: they set a flag that a waiting thread
// polls (kalvo-cli) and, when a callback is given, call it (Kalvo, which closes its window as the frame
// would, so that the card monitor stops and the token storage closes). The handling from before comes back
// when it goes. One at a time.
class StopRequests {
public:
    StopRequests();
    // onRequest runs once per request on a thread of the library's own, never inside a signal handler, so it
    // may hand the request to an event loop (a queued call); it must not block.
    explicit StopRequests(std::function<void()> onRequest);
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    // True once a request came in since the current StopRequests began.
    static bool Requested() noexcept;

private:
    struct Notifier;
    std::unique_ptr<Notifier> notifier_;
};

} // namespace kalvo
