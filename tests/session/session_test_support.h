// What the card flow's tests share: the card's PIN records as the fake PC/SC library gives them, a session
// host over a queue the test runs, and the waits; the fake module loaded by the test (fake_pkcs11_loaded.h).
#pragma once

#include "bounded_call.h"
#include "card_session.h"
#include "fake_pcsc.h"
#include "fake_pkcs11_loaded.h"

#include <array>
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
inline constexpr const char* kSelect6 = "00 A4 04 0C 0C A0 00 00 00 18 40 00 00 01 63 42 00";

// The four PIN records (PIN, PUK, SPIN, TPIN) as the version-6 card in the reader gives them, each with its
// tries and state byte; by default a new card's: three tries each, the SPIN not activated.
inline void ScriptPinRecords(const std::string& reader,
                             std::array<const char*, 4> tries = {"03", "03", "03", "03"},
                             std::array<const char*, 4> states = {"00", "00", "01", "00"}) {
    const char* keyRefs[] = {"11", "81", "82", "83"};
    for (std::size_t i = 0; i < 4; ++i) {
        fakepcsc::ExpectApdu(reader, kSelect6, "90 00");
        fakepcsc::ExpectApdu(reader,
                             std::string("00 CB 00 FF 10 A0 0E 83 01 ") + keyRefs[i] +
                                 " 8C 80 DF 21 80 DF 27 80 DF 28 80",
                             "61 07");
        fakepcsc::ExpectApdu(reader, "00 C0 00 00 07",
                             std::string("DF 21 04 ") + tries[i] + " 00 " + states[i] + " 00 90 00");
    }
}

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
