// Stop requests on Windows: the console's events, which the system delivers on a thread of its own.
#include "stop_requests.h"

// clang-format off
#include <windows.h>
// clang-format on

#include <atomic>

namespace kalvo::cli {
namespace {

std::atomic<bool> g_stop{false};
// Set when the current StopRequests ends, that is when the command is done with its readers.
HANDLE g_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);

// How long a closing console may wait for the work to let go of its readers: Windows ends the process itself
// some 5 s after the close event, and ends it as soon as this handler returns.
constexpr DWORD kCloseWait = 4000;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        g_stop = true;
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        g_stop = true;
        WaitForSingleObject(g_done, kCloseWait);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

StopRequests::StopRequests() {
    g_stop = false;
    ResetEvent(g_done);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopRequests::~StopRequests() {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    SetEvent(g_done);
}

bool StopRequests::Requested() noexcept {
    return g_stop;
}

} // namespace kalvo::cli
