// QtMainThreadRunner: the monitor thread's calls handed to the Qt main thread as queued calls.
#pragma once

#include "pcsc.h"

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

namespace kalvo {

// Posts each call as a queued invocation on a receiver of the main thread. The monitor thread holds the
// runner by shared ownership and may post after the card session is gone, so the session detaches it first: a
// call posted after that, or one still queued when the receiver dies, is dropped, and the worker is already
// told to stop then.
class QtMainThreadRunner final : public MainThreadRunner {
public:
    // afterCall runs on the main thread after every handed-over call (the card session schedules its idle
    // turn there).
    QtMainThreadRunner(QObject* receiver, std::function<void()> afterCall = {});

    void Post(std::function<void()> call) override;
    // Called on the main thread; no call runs after it returns.
    void Detach();

private:
    std::mutex mutex_;
    QObject* receiver_; // guarded by mutex_; cleared by Detach
    std::shared_ptr<std::function<void()>> afterCall_;
    std::shared_ptr<bool> attached_; // read and written on the main thread only
};

} // namespace kalvo
