// What the window tests ask of their own process, one definition per platform: a stop request as the system
// sends it, and the number of the process's threads.
#pragma once

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

namespace kalvo::test {
// Ctrl-C in a console of the test's own, so that no other process attached to the caller's console hears it
// (and a run without a console can send it at all).
inline bool SendStopRequest() {
    static const bool ownConsole = [] {
        FreeConsole();
        return AllocConsole() != 0;
    }();
    return ownConsole && GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
}

inline int ThreadCount() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
    CloseHandle(snapshot);
    return count;
}
} // namespace kalvo::test
#else
#include <QDir>
#include <csignal>
#include <unistd.h>

namespace kalvo::test {
inline bool SendStopRequest() {
    return ::kill(::getpid(), SIGTERM) == 0;
}

inline int ThreadCount() {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}
} // namespace kalvo::test
#endif
