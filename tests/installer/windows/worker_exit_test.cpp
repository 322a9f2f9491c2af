// Mirtan's window runs the job on a worker thread that ends when the window goes. With MinGW's runtime a
// thread's thread_local objects are destroyed after their memory has been freed (certificate_job.h), so one
// that the job's work makes on such a thread is read freed as the thread ends; where that faults,
// winpthreads' key lock stays held and the process hangs in its own exit. What the job does on its thread
// runs here on many threads, one after another, with Windows' heap filling freed memory
// (worker_exit_test.sh), so that a read of freed memory faults at once; no thread's end may fault.
#include "certificate_job.h"

#include <QThread>
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <windows.h>

namespace {

constexpr int kThreads = 40;
constexpr ULONG kHeapFreeCheck = 0x20; // FLG_HEAP_ENABLE_FREE_CHECK

std::atomic<int> accessViolations{0};

LONG CALLBACK CountAccessViolations(EXCEPTION_POINTERS* info) {
    if (info->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
        ++accessViolations;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

ULONG GlobalFlags() {
    using Getter = ULONG(WINAPI*)();
    const auto get = reinterpret_cast<Getter>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetNtGlobalFlags")));
    return get != nullptr ? get() : 0;
}

// What the job does on its thread that needs no network: the names of the listed files, an accepted and a
// refused one.
void JobsNameChecks() {
    EXPECT_EQ(mirtan::LocalFileName(QStringLiteral("https://ca.example/ca/root.cer?x=1")),
              QStringLiteral("root.cer"));
    EXPECT_THROW(mirtan::LocalFileName(QStringLiteral("https://ca.example/ca/NUL.cer")),
                 mirtan::RefusedError);
    EXPECT_FALSE(
        mirtan::FormatEntryLine(1, QStringLiteral("CA"), QStringLiteral("u"), QStringLiteral("f")).isEmpty());
}

} // namespace

TEST(WorkerThreadExit, TheJobsWorkOnAThreadThatEndsLeavesNothingToDestroyFreed) {
    ASSERT_NE(GlobalFlags() & kHeapFreeCheck, 0U)
        << "the heap does not fill freed memory: run this through worker_exit_test.sh";
    mirtan::UseNoThreadLocalRegexStack(); // as Mirtan's main does
    void* handler = AddVectoredExceptionHandler(1, CountAccessViolations);
    int ended = 0;
    for (; ended < kThreads && accessViolations == 0; ++ended) {
        const std::unique_ptr<QThread> thread(QThread::create(JobsNameChecks));
        thread->start();
        thread->wait();
    }
    RemoveVectoredExceptionHandler(handler);
    EXPECT_EQ(accessViolations, 0) << "the end of thread " << ended << " faulted";
    if (accessViolations != 0) {
        // The lock is held for good and this program's exit would wait on it for ever: it ends here.
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 1);
    }
}
