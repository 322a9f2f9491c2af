// The bounded call under the plain thread wait: the call's captures are gone when the wait ends, the limit
// abandons a call that never returns, a stop request ends the wait, and exceptions come back.
#include "bounded_call.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kalvo {
namespace {

using namespace std::chrono_literals;
using Outcome = BoundedCall::Outcome;

// A capture whose release takes a while, as a token access's does (C_Finalize): the shared state goes only
// after the pause.
struct SlowToRelease {
    std::shared_ptr<int> owned;
    ~SlowToRelease() {
        if (owned)
            std::this_thread::sleep_for(50ms);
    }
};

// A call that blocks until the test opens the gate, as a card that does not answer does. Shared, so that an
// abandoned call can still reach it after the test moved on.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    void Wait() {
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return open; });
    }
    void Open() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

void WaitForAbandonedCalls() {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (BoundedCall::AbandonedCallsRunning() != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(5ms);
}

TEST(BoundedCall, AFinishedCallHasReleasedWhatItOwnsByTheTimeTheWaitEnds) {
    // A command may return, and the process end, the moment the wait ends: a last reference to a module
    // dropped on the worker then would finalize it while exit unloads the libraries.
    const auto owned = std::make_shared<int>(0);
    BoundedCall bound;
    ThreadCallWait wait;
    std::thread::id where;
    EXPECT_EQ(bound.Run([held = SlowToRelease{owned}, &where] { where = std::this_thread::get_id(); }, wait),
              Outcome::Done);
    EXPECT_EQ(owned.use_count(), 1) << "the worker's copy of the call must be gone";
    EXPECT_NE(where, std::this_thread::get_id());
}

TEST(BoundedCall, ACallPastTheLimitIsAbandonedAndTheNextGetsAFreshWorker) {
    BoundedCall bound(100ms);
    ThreadCallWait wait;
    const auto gate = std::make_shared<Gate>();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(bound.Run([gate] { gate->Wait(); }, wait), Outcome::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(BoundedCall::AbandonedCallsRunning(), 1);
    EXPECT_FALSE(bound.Busy());
    bool ran = false;
    EXPECT_EQ(bound.Run([&ran] { ran = true; }, wait), Outcome::Done);
    EXPECT_TRUE(ran);
    gate->Open();
    WaitForAbandonedCalls();
    EXPECT_EQ(BoundedCall::AbandonedCallsRunning(), 0);
}

TEST(BoundedCall, AStopRequestEndsTheWaitAsCancelled) {
    BoundedCall bound(10s);
    std::atomic<bool> stop = false;
    ThreadCallWait wait([&stop] { return stop.load(); });
    const auto gate = std::make_shared<Gate>();
    std::thread asker([&stop] {
        std::this_thread::sleep_for(100ms);
        stop = true;
    });
    EXPECT_EQ(bound.Run([gate] { gate->Wait(); }, wait), Outcome::Cancelled);
    asker.join();
    gate->Open();
    WaitForAbandonedCalls();
}

TEST(BoundedCall, TheCallsExceptionComesBackOnTheCallingThread) {
    BoundedCall bound;
    ThreadCallWait wait;
    EXPECT_THROW(bound.Run([] { throw std::runtime_error("CKR_DEVICE_ERROR"); }, wait), std::runtime_error);
    EXPECT_EQ(bound.Run([] {}, wait), Outcome::Done);
}

} // namespace
} // namespace kalvo
