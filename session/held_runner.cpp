// HeldRunner: the monitor's hand-overs on the session's thread.
#include "held_runner.h"

namespace kalvo {

HeldRunner::HeldRunner(PostToSessionThread post, std::function<void(const std::function<void()>&)> run,
                       std::function<void()> afterCall)
    : post_(std::move(post)), state_(std::make_shared<SessionThreadState>()) {
    state_->run = std::move(run);
    state_->afterCall = std::move(afterCall);
}

// The posted functor holds what it needs by value: it may run after the runner itself is gone.
void HeldRunner::Enqueue(const PostToSessionThread& post, const std::shared_ptr<SessionThreadState>& state,
                         std::function<void()> call) {
    post([call = std::move(call), state]() mutable {
        if (!state->attached)
            return;
        if (state->held > 0) {
            state->kept.push_back(std::move(call));
            return;
        }
        if (state->run)
            state->run(call);
        else
            call();
        if (state->attached && state->afterCall)
            state->afterCall();
    });
}

void HeldRunner::Post(std::function<void()> call) {
    std::lock_guard lock(mutex_);
    if (!post_)
        return;
    Enqueue(post_, state_, std::move(call));
}

void HeldRunner::Detach() {
    std::lock_guard lock(mutex_);
    post_ = nullptr;
    state_->attached = false;
    state_->kept.clear();
}

void HeldRunner::Hold() {
    ++state_->held;
}

void HeldRunner::Release() {
    if (state_->held == 0 || --state_->held > 0)
        return;
    std::deque<std::function<void()>> kept;
    kept.swap(state_->kept);
    std::lock_guard lock(mutex_);
    if (!post_)
        return;
    // Posted again rather than run here: Release comes at the end of a call, in the middle of the handler
    // that made it, and a poll belongs between handlers.
    for (auto& call : kept)
        Enqueue(post_, state_, std::move(call));
}

} // namespace kalvo
