// QtMainThreadRunner: queued calls into the main thread for the reader monitor.
#include "qt_runner.h"

#include <QMetaObject>

namespace kalvo {

QtMainThreadRunner::QtMainThreadRunner(QObject* receiver, std::function<void()> afterCall)
    : FReceiver(receiver), FAfterCall(std::make_shared<std::function<void()>>(std::move(afterCall))),
      FAttached(std::make_shared<bool>(true)) {}

void QtMainThreadRunner::Post(std::function<void()> call) {
    std::lock_guard lock(FMutex);
    if (FReceiver == nullptr)
        return;
    // The queued functor holds what it needs by value: it may run after the runner itself is gone.
    QMetaObject::invokeMethod(
        FReceiver,
        [call = std::move(call), afterCall = FAfterCall, attached = FAttached] {
            if (!*attached)
                return;
            call();
            if (*attached && *afterCall)
                (*afterCall)();
        },
        Qt::QueuedConnection);
}

void QtMainThreadRunner::Detach() {
    std::lock_guard lock(FMutex);
    FReceiver = nullptr;
    *FAttached = false;
}

} // namespace kalvo
