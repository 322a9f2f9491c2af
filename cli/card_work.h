// Card work under a deadline: pcsc-lite and the reader drivers have no time-out of their own, so a card or
// driver that never answers would hold a command for good.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace kalvo::cli {

// How long one step of card work may take: a whole readers or status command, one turn of watch. Reading the
// four PIN records takes milliseconds; a real reader's own time-out gives up well within this.
inline constexpr std::chrono::milliseconds kCardAnswerLimit{10000};
// How long a worker told to stop (a signal, watch's --seconds) may take to release its PC/SC contexts.
inline constexpr std::chrono::milliseconds kStopGrace{2000};

struct CardWorkOptions {
    std::chrono::milliseconds stepLimit = kCardAnswerLimit;
    std::chrono::milliseconds stopGrace = kStopGrace;
    // When to ask the work to stop, as a signal does (watch --seconds).
    std::optional<std::chrono::steady_clock::time_point> stopAt{};
};

struct CardWorkResult {
    bool finished = false; // the work returned; exit is its status
    bool timedOut =
        false; // not finished: a step outlived the limit (otherwise it was stopped and did not return)
    int exit = 0;
    std::string step; // the step that did not return
};

// The worker's side: what it is doing now, whether it should stop, and its output, which the waiting thread
// writes out (so that an abandoned worker never writes into streams that are gone).
class CardWork {
public:
    // Starts a new step; the limit counts from here. Text such as "reading the PIN records from the card in
    // X".
    void Step(std::string what);
    bool StopRequested() const;
    void Out(std::string text);
    void Err(std::string text);

private:
    friend CardWorkResult RunCardWork(const std::function<int(CardWork&)>& work, std::ostream& out,
                                      std::ostream& err, const CardWorkOptions& options);
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string step_;
    std::chrono::steady_clock::time_point stepStart_ = std::chrono::steady_clock::now();
    bool stop_ = false;
    bool finished_ = false;
    int exit_ = 0;
    std::string out_;
    std::string err_;
};

// Runs work on a thread of its own and waits until it returns, a step outlives stepLimit, or SIGINT or
// SIGTERM arrives (or stopAt passes); the work's output goes to out and err as it comes. A signal or stopAt
// asks the work to stop and waits stopGrace more. A worker still inside PC/SC then is left running: the
// process must end without joining it (CardWorkRunning() tells). The work must own what it uses: capture by
// value. A finished work's captures are gone by the time this returns, so a last reference to a module is
// never dropped on the worker while the process ends.
CardWorkResult RunCardWork(const std::function<int(CardWork&)>& work, std::ostream& out, std::ostream& err,
                           const CardWorkOptions& options = {});

// Workers that have not returned yet, abandoned ones included.
std::size_t CardWorkRunning();

// Why the work did not return, for a message: "no answer from the card or its reader driver within 10 s
// (...)".
std::string NoAnswerText(const CardWorkResult& result, std::chrono::milliseconds limit);
// The work's status when it finished; otherwise "kalvo-cli COMMAND: " and NoAnswerText on err, and the status
// of a failed read.
int CardWorkExit(const CardWorkResult& result, std::string_view command, std::ostream& err,
                 std::chrono::milliseconds limit);

} // namespace kalvo::cli
