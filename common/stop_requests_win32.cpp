// Stop requests on Windows: the console's events, which the system delivers on a thread of its own.
#include "stop_requests.h"

// clang-format off
#include <windows.h>
// clang-format on

#include <atomic>
#include <mutex>

namespace kalvo {
namespace {

std::atomic<bool> g_stop{false};
// Set when the current StopRequests ends, that is when the program is done with its readers.
HANDLE g_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
std::mutex g_mutex;
std::function<void()> g_onRequest; // guarded by g_mutex

// How long a closing console may wait for the work to let go of its readers: Windows ends the process itself
// some 5 s after the close event, and ends it as soon as this handler returns.
constexpr DWORD kCloseWait = 4000;

void Request() {
    g_stop = true;
    std::lock_guard lock(g_mutex);
    if (g_onRequest)
        g_onRequest();
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        Request();
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        Request();
        WaitForSingleObject(g_done, kCloseWait);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

// The console's handler thread calls the callback itself; nothing more to keep.
struct StopRequests::Notifier {};

StopRequests::StopRequests() : StopRequests(std::function<void()>()) {}

StopRequests::StopRequests(std::function<void()> onRequest) {
    g_stop = false;
    ResetEvent(g_done);
    {
        std::lock_guard lock(g_mutex);
        g_onRequest = std::move(onRequest);
    }
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopRequests::~StopRequests() {
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    {
        std::lock_guard lock(g_mutex);
        g_onRequest = nullptr;
    }
    SetEvent(g_done);
}

bool StopRequests::Requested() noexcept {
    return g_stop;
}

} // namespace kalvo
