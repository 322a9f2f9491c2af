// Stop requests on POSIX: SIGINT, SIGTERM and SIGHUP set a flag and wake a thread of ours that calls the
// program's callback, since a signal handler may do no more than write to a pipe.
#include "stop_requests.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace kalvo {
namespace {

// SIGHUP: the terminal or the session went away, as the console's close and logoff events on Windows.
constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t g_stop = 0;
// The write end of the notifier's pipe while one runs; -1 otherwise.
volatile std::sig_atomic_t g_wake = -1;
std::array<struct sigaction, kSignals.size()> g_old{};

extern "C" void OnStopSignal(int) {
    const int saved = errno;
    g_stop = 1;
    if (const int wake = g_wake; wake >= 0) {
        const char request = 1;
        [[maybe_unused]] const auto written = ::write(wake, &request, 1);
    }
    errno = saved;
}

bool OpenPipe(int (&ends)[2]) {
    if (::pipe(ends) != 0)
        return false;
    // Not inherited by the programs Kalvo starts (Mirtan).
    for (const int end : ends)
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
    return true;
}

} // namespace

// A thread that waits on the pipe: a 1 byte is a request, a 0 byte (or the pipe's end) tells it to return.
struct StopRequests::Notifier {
    int ends[2] = {-1, -1};
    std::function<void()> onRequest;
    std::thread thread;

    void Run() {
        for (;;) {
            char byte = 0;
            const auto got = ::read(ends[0], &byte, 1);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0 || byte == 0)
                return;
            onRequest();
        }
    }
};

StopRequests::StopRequests() : StopRequests(std::function<void()>()) {}

StopRequests::StopRequests(std::function<void()> onRequest) {
    g_stop = 0;
    if (onRequest) {
        auto notifier = std::make_unique<Notifier>();
        if (OpenPipe(notifier->ends)) {
            notifier->onRequest = std::move(onRequest);
            g_wake = notifier->ends[1];
            notifier_ = std::move(notifier);
        }
    }
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // An interrupted call goes on, as with signal(): a thread blocked in pcsc-lite's socket read would not
    // notice the signal anyway (pcsc-lite repeats an interrupted read), so the waiting thread polls the flag.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        sigaction(kSignals[i], &action, &g_old[i]);
    // Started once the handlers are in place: a request that comes before it runs waits in the pipe.
    if (notifier_)
        notifier_->thread = std::thread([n = notifier_.get()] { n->Run(); });
}

StopRequests::~StopRequests() {
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        sigaction(kSignals[i], &g_old[i], nullptr);
    if (!notifier_)
        return;
    g_wake = -1;
    const char end = 0;
    [[maybe_unused]] const auto written = ::write(notifier_->ends[1], &end, 1);
    notifier_->thread.join();
    ::close(notifier_->ends[0]);
    ::close(notifier_->ends[1]);
}

bool StopRequests::Requested() noexcept {
    return g_stop != 0;
}

} // namespace kalvo
