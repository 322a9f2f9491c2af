// QtMainThreadRunner: queued calls into the main thread for the reader monitor.
#include "qt_runner.h"

#include <QMetaObject>

namespace kalvo {

QtMainThreadRunner::QtMainThreadRunner(QObject* receiver, std::function<void()> afterCall)
    : receiver_(receiver), afterCall_(std::make_shared<std::function<void()>>(std::move(afterCall))),
      attached_(std::make_shared<bool>(true)) {}

void QtMainThreadRunner::Post(std::function<void()> call) {
    std::lock_guard lock(mutex_);
    if (receiver_ == nullptr)
        return;
    // The queued functor holds what it needs by value: it may run after the runner itself is gone.
    QMetaObject::invokeMethod(
        receiver_,
        [call = std::move(call), afterCall = afterCall_, attached = attached_] {
            if (!*attached)
                return;
            call();
            if (*attached && *afterCall)
                (*afterCall)();
        },
        Qt::QueuedConnection);
}

void QtMainThreadRunner::Detach() {
    std::lock_guard lock(mutex_);
    receiver_ = nullptr;
    *attached_ = false;
}

} // namespace kalvo
