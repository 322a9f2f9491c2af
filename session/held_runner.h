// HeldRunner: the monitor thread's hand-overs posted to the session's thread, kept back while a card call
// runs.
#pragma once

#include "pcsc.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace kalvo {

// Posts a call to the session's thread (the window's GUI thread, kalvo-cli's main thread); from any thread.
using PostToSessionThread = std::function<void(std::function<void()>)>;

// The monitor thread holds the runner by shared ownership and may post after the card session is gone, so
// the session detaches it first: a call posted after that, or one still queued when it runs, is dropped, and
// the worker is already told to stop then.
//
// While held (a card or token call runs, and the session's thread waits for it), a hand-over that comes up
// in the waiting loop is kept back, not run: the poll would work on the readers and queue card events in the
// middle of the call. Release posts the kept calls again, in the order they came; the monitor's worker waits
// for them meanwhile, as it waits for any hand-over.
class HeldRunner final : public MainThreadRunner {
public:
    // run runs each hand-over on the session's thread (in place unless given); afterCall runs after each.
    HeldRunner(PostToSessionThread post, std::function<void(const std::function<void()>&)> run = {},
               std::function<void()> afterCall = {});

    void Post(std::function<void()> call) override;
    // On the session's thread; no call runs after it returns.
    void Detach();
    // On the session's thread. Holds may nest; the kept calls are posted again when the last one ends.
    void Hold();
    void Release();

private:
    // What the posted calls share with the runner; read and written on the session's thread only.
    struct SessionThreadState {
        bool attached = true;
        int held = 0;
        std::deque<std::function<void()>> kept; // calls that came while held, oldest first
        std::function<void(const std::function<void()>&)> run;
        std::function<void()> afterCall;
    };

    static void Enqueue(const PostToSessionThread& post, const std::shared_ptr<SessionThreadState>& state,
                        std::function<void()> call);

    std::mutex mutex_;
    PostToSessionThread post_; // guarded by mutex_; cleared by Detach
    std::shared_ptr<SessionThreadState> state_;
};

} // namespace kalvo
