// QtMainThreadRunner: the monitor thread's calls handed to the Qt main thread as queued calls.
#pragma once

#include "pcsc.h"

#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kalvo {

// Posts each call as a queued invocation on a receiver of the main thread. The monitor thread holds the
// runner by shared ownership and may post after the card session is gone, so the session detaches it first: a
// call posted after that, or one still queued when the receiver dies, is dropped, and the worker is already
// told to stop then.
//
// While held (a card or token call runs on the call worker, and the main thread waits for it in a loop of
// its own), a handed-over call that comes up in that loop is kept back, not run: the poll would work on the
// readers and post card events in the middle of the call. Release runs the kept calls again as queued calls,
// in the order they came; the monitor's worker waits for them meanwhile, as it waits for any hand-over.
class QtMainThreadRunner final : public MainThreadRunner {
public:
    // afterCall runs on the main thread after every handed-over call (the card session schedules its idle
    // turn there).
    QtMainThreadRunner(QObject* receiver, std::function<void()> afterCall = {});

    void Post(std::function<void()> call) override;
    // Called on the main thread; no call runs after it returns.
    void Detach();

    // Called on the main thread. Holds may nest; the kept calls are posted again when the last one ends.
    void Hold();
    void Release();

private:
    // What the queued calls share with the runner; read and written on the main thread only.
    struct MainThreadState {
        bool attached = true;
        int held = 0;
        std::deque<std::function<void()>> kept; // calls that came while held, oldest first
        std::function<void()> afterCall;
    };

    static void Enqueue(QObject* receiver, const std::shared_ptr<MainThreadState>& state,
                        std::function<void()> call);

    std::mutex mutex_;
    QObject* receiver_; // guarded by mutex_; cleared by Detach
    std::shared_ptr<MainThreadState> state_;
};

} // namespace kalvo
