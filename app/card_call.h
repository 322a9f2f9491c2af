// CardCallRunner: blocking card and token calls on one worker thread while the GUI thread waits, repaints and
// stays closable.
#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace kalvo {

// The window's card and token calls (PC/SC transmits, PKCS#11 calls) can block for seconds on a real card and
// for ever on a card or driver that never answers. Each call runs here on a worker thread; the calling (GUI)
// thread waits in an event loop of its own, so the window repaints, timers and stop requests are handled,
// while every keyboard and mouse event is dropped: no user input reaches the window during a call.
//
// One call at a time: a Run made while a call runs (from something the waiting loop delivered) is refused
// with Outcome::Busy, never nested. The caller keeps card events waiting while Busy() (the session holds back
// the monitor's hand-overs and its idle turn).
//
// A call that does not return within the limit is abandoned: Run returns TimedOut and the next call gets a
// fresh worker. The abandoned call still runs on its old thread when it returns at last, so whatever it
// touches must stay alive: capture it by shared ownership, and never unload a module an abandoned call may
// be inside (the session keeps it loaded until the process ends).
class CardCallRunner final : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        Done,      // the call returned (or threw: Run rethrows its exception on the calling thread)
        TimedOut,  // the limit passed; the call is abandoned
        Cancelled, // Cancel() ended the wait (the window is closing); the call is abandoned
        Busy,      // another call runs; this one did not start
    };

    static constexpr std::chrono::milliseconds kDefaultLimit{10000};

    explicit CardCallRunner(std::chrono::milliseconds limit = kDefaultLimit, QObject* parent = nullptr);
    // Joins an idle worker; a worker stuck in an abandoned call is left to end with the process.
    ~CardCallRunner() override;
    CardCallRunner(const CardCallRunner&) = delete;
    CardCallRunner& operator=(const CardCallRunner&) = delete;

    // Runs `call` on the worker and waits for it on the calling thread (the GUI thread), at most Limit().
    Outcome Run(std::function<void()> call);

    // Ends the wait of the running call at once with Cancelled; does nothing when none runs.
    void Cancel();

    bool Busy() const { return busy_; }
    // Abandoned calls, of every runner, that have not returned yet.
    static int AbandonedCallsRunning();
    std::chrono::milliseconds Limit() const { return limit_; }
    void SetLimit(std::chrono::milliseconds limit) { limit_ = limit; }

signals:
    // True when a call starts, false when its wait ends (however it ends).
    void busyChanged(bool busy);

private:
    struct Worker;
    class InputBlocker;

    std::shared_ptr<Worker> worker_;
    std::chrono::milliseconds limit_;
    bool busy_ = false;
    QPointer<QObject> waitLoop_; // the running wait's event loop, for Cancel
    bool cancelled_ = false;
};

} // namespace kalvo
