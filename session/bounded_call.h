// BoundedCall: one blocking card or token call at a time on a worker thread, under a deadline, while the
// calling thread waits in the way its front end gives (a window's loop that repaints, a plain thread wait).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace kalvo {

// How the calling thread waits for a call. The window waits in an event loop of its own that repaints and
// drops user input; kalvo-cli waits on a condition with short slices so that it sees the stop signals.
class CallWait {
public:
    enum class End {
        Finished,  // Wake came (or the call was done before the wait began)
        Deadline,  // the deadline passed first
        Cancelled, // the wait was ended from outside: Cancel, a stop request, the application quitting
    };

    virtual ~CallWait() = default;
    // Waits on the calling thread until finished() is true (checked after each Wake), the deadline passes or
    // the wait is ended from outside.
    virtual End Wait(std::chrono::steady_clock::time_point deadline,
                     const std::function<bool()>& finished) = 0;
    // From the worker, once the call has returned: ends a running Wait. Called only while Wait runs.
    virtual void Wake() = 0;
    // From the calling thread, inside a running Wait (something its loop delivered): ends it as Cancelled.
    virtual void Cancel() = 0;
};

// The card and token calls (PC/SC transmits, PKCS#11 calls) can block for seconds on a real card and for
// ever on a card or driver that never answers. Each call runs on the worker; the caller's CallWait waits.
//
// One call at a time: a Run made while a call runs (from something the caller's waiting loop delivered) is
// refused with Outcome::Busy, never nested.
//
// A call that does not return within the limit is abandoned: Run returns TimedOut and the next call gets a
// fresh worker. The abandoned call still runs on its old thread when it returns at last, so whatever it
// touches must stay alive: capture it by shared ownership, and never unload a module an abandoned call may
// be inside.
class BoundedCall {
public:
    enum class Outcome {
        Done,      // the call returned (or threw: Run rethrows its exception on the calling thread)
        TimedOut,  // the limit passed; the call is abandoned
        Cancelled, // the wait was ended from outside; the call is abandoned
        Busy,      // another call runs; this one did not start
    };

    static constexpr std::chrono::milliseconds kDefaultLimit{10000};

    explicit BoundedCall(std::chrono::milliseconds limit = kDefaultLimit);
    // Joins an idle worker; a worker stuck in an abandoned call is left to end with the process.
    ~BoundedCall();
    BoundedCall(const BoundedCall&) = delete;
    BoundedCall& operator=(const BoundedCall&) = delete;

    // Runs call on the worker and waits for it through wait, at most Limit(). The call's captures are
    // released on the worker before the wait can see it finished, so a finished call never drops the last
    // reference to a module while the process ends.
    Outcome Run(std::function<void()> call, CallWait& wait);
    // Ends the running call's wait at once with Cancelled (its CallWait::Cancel); nothing when none runs.
    void Cancel();

    bool Busy() const { return wait_ != nullptr; }
    std::chrono::milliseconds Limit() const { return limit_; }
    void SetLimit(std::chrono::milliseconds limit) { limit_ = limit; }

    // Abandoned calls, of every BoundedCall, that have not returned yet.
    static int AbandonedCallsRunning();

private:
    struct Worker;

    std::shared_ptr<Worker> worker_;
    std::chrono::milliseconds limit_;
    CallWait* wait_ = nullptr; // the running call's wait
};

// kalvo-cli's wait: the calling thread sleeps on a condition in short slices. Once stopRequested says so (a
// signal, watch's end) the call is given stopGrace more to return, and the wait then ends as Cancelled.
class ThreadCallWait final : public CallWait {
public:
    // How long a call asked to stop may take to return (to release its PC/SC context, say).
    static constexpr std::chrono::milliseconds kStopGrace{2000};

    explicit ThreadCallWait(std::function<bool()> stopRequested = {},
                            std::chrono::milliseconds stopGrace = kStopGrace);
    End Wait(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& finished) override;
    void Wake() override;
    void Cancel() override;

private:
    struct State;
    std::function<bool()> stopRequested_;
    std::chrono::milliseconds stopGrace_;
    std::shared_ptr<State> state_;
};

} // namespace kalvo
