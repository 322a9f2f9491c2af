// What the card flow's tests share: the card's PIN records (fake_pcsc_hpc.h), a session
// host over a queue the test runs, and the waits; the fake module loaded by the test (fake_pkcs11_loaded.h).
#pragma once

#include "bounded_call.h"
#include "card_session.h"
#include "fake_pcsc.h"
#include "fake_pcsc_hpc.h"
#include "fake_pkcs11_loaded.h"

#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace kalvo::testing {

inline constexpr const char* kReader0 = "Fake Reader 00 00";
inline constexpr const char* kReader1 = "Fake Reader 00 01";
inline constexpr const char* kAtrV6 = "3B88800100000211778191007D";
using fakepcsc::kSelect6;
using fakepcsc::ScriptPinRecords;

// A session's host whose posted calls wait in queue until the test runs them, and whose calls wait on the
// test's thread (kalvo-cli's wait), told to stop when stop says so; the polls are bounded too.
inline SessionHost QueueHost(const std::shared_ptr<CallQueue>& queue, std::function<bool()> stop = {}) {
    SessionHost host;
    host.Post = [queue](std::function<void()> call) { queue->Post(std::move(call)); };
    host.MakeWait = [stop = std::move(stop)] { return std::make_unique<ThreadCallWait>(stop); };
    host.BoundHandOvers = true;
    return host;
}

// Runs the queue until done holds, 5 s at most (the monitor looks every 100 ms).
[[nodiscard]] inline bool RunUntil(CallQueue& queue, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        queue.RunFor(std::chrono::milliseconds(10));
    }
    return true;
}

// The calls given up by earlier steps have returned (5 s at most), so that the next test starts clean.
inline void WaitForAbandonedCalls() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (BoundedCall::AbandonedCallsRunning() != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace kalvo::testing
