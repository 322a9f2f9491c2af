// QtMainThreadRunner: queued calls into the main thread for the reader monitor.
#include "qt_runner.h"

#include <QMetaObject>

namespace kalvo {

QtMainThreadRunner::QtMainThreadRunner(QObject* receiver, std::function<void()> afterCall)
    : receiver_(receiver), state_(std::make_shared<MainThreadState>()) {
    state_->afterCall = std::move(afterCall);
}

// The queued functor holds what it needs by value: it may run after the runner itself is gone.
void QtMainThreadRunner::Enqueue(QObject* receiver, const std::shared_ptr<MainThreadState>& state,
                                 std::function<void()> call) {
    QMetaObject::invokeMethod(
        receiver,
        [call = std::move(call), state]() mutable {
            if (!state->attached)
                return;
            if (state->held > 0) {
                state->kept.push_back(std::move(call));
                return;
            }
            call();
            if (state->attached && state->afterCall)
                state->afterCall();
        },
        Qt::QueuedConnection);
}

void QtMainThreadRunner::Post(std::function<void()> call) {
    std::lock_guard lock(mutex_);
    if (receiver_ == nullptr)
        return;
    Enqueue(receiver_, state_, std::move(call));
}

void QtMainThreadRunner::Detach() {
    std::lock_guard lock(mutex_);
    receiver_ = nullptr;
    state_->attached = false;
    state_->kept.clear();
}

void QtMainThreadRunner::Hold() {
    ++state_->held;
}

void QtMainThreadRunner::Release() {
    if (state_->held == 0 || --state_->held > 0)
        return;
    std::deque<std::function<void()>> kept;
    kept.swap(state_->kept);
    std::lock_guard lock(mutex_);
    if (receiver_ == nullptr)
        return;
    // Queued again rather than run here: Release comes at the end of a call, in the middle of the handler
    // that made it, and a poll belongs between handlers.
    for (auto& call : kept)
        Enqueue(receiver_, state_, std::move(call));
}

} // namespace kalvo
