// Stop requests on POSIX: SIGINT and SIGTERM set a flag while card work runs.
#include "stop_requests.h"

#include <csignal>

namespace kalvo::cli {
namespace {

volatile std::sig_atomic_t g_stop = 0;
struct sigaction g_oldInt {};
struct sigaction g_oldTerm {};

extern "C" void OnStopSignal(int) {
    g_stop = 1;
}

} // namespace

StopRequests::StopRequests() {
    g_stop = 0;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // An interrupted call goes on, as with signal(): a thread blocked in pcsc-lite's socket read would not
    // notice the signal anyway (pcsc-lite repeats an interrupted read), so the waiting thread polls the flag.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_oldInt);
    sigaction(SIGTERM, &action, &g_oldTerm);
}

StopRequests::~StopRequests() {
    sigaction(SIGINT, &g_oldInt, nullptr);
    sigaction(SIGTERM, &g_oldTerm, nullptr);
}

bool StopRequests::Requested() noexcept {
    return g_stop != 0;
}

} // namespace kalvo::cli
