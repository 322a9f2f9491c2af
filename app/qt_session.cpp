// The window's card session: queued calls into the GUI thread, and the GUI thread's wait for a card call.
#include "qt_session.h"

#include "keypad_window.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace kalvo {

namespace {

bool TakesInputDuringCall(QObject* watched) {
    if (const auto* widget = qobject_cast<QWidget*>(watched))
        return widget->window()->property(kInputDuringCall).toBool();
    if (const auto* window = qobject_cast<QWindow*>(watched))
        return window->property(kInputDuringCall).toBool();
    return false;
}

} // namespace

// Drops keyboard, mouse, wheel and touch input for the whole application while it lives. Close requests,
// paint and timer events are not input and pass.
class QtCallWait::InputBlocker final : public QObject {
public:
    InputBlocker() {
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::instance()->installEventFilter(this);
    }
    ~InputBlocker() override {
        if (QCoreApplication::instance() != nullptr)
            QCoreApplication::instance()->removeEventFilter(this);
    }
    InputBlocker(const InputBlocker&) = delete;
    InputBlocker& operator=(const InputBlocker&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A window that waits with the call (the guidance for a reader's keypad with its "Prekini") keeps
        // its input.
        if (TakesInputDuringCall(watched))
            return QObject::eventFilter(watched, event);
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::InputMethod:
            return true;
        default:
            return QObject::eventFilter(watched, event);
        }
    }
};

namespace {

// The busy pointer for the length of a wait, restored on every path.
class BusyCursor {
public:
    BusyCursor() : shown_(qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        if (shown_)
            QGuiApplication::setOverrideCursor(QCursor(Qt::BusyCursor));
    }
    ~BusyCursor() {
        if (shown_)
            QGuiApplication::restoreOverrideCursor();
    }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;

private:
    bool shown_;
};

} // namespace

CallWait::End QtCallWait::Wait(std::chrono::steady_clock::time_point deadline,
                               const std::function<bool()>& finished) {
    if (finished())
        return End::Finished;
    QEventLoop loop;
    loop_ = &loop;
    cancelled_ = false;
    bool timedOut = false;
    {
        InputBlocker blocker;
        BusyCursor cursor;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, [&loop, &timedOut] {
            timedOut = true;
            loop.quit();
        });
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        limit.start(std::max(left, std::chrono::milliseconds(0)));
        // Wake may have come between the look above and the loop's start: it posted the quit, which the
        // loop runs at once.
        if (!finished())
            loop.exec();
    }
    loop_ = nullptr;
    if (finished())
        return End::Finished;
    // A wait that ended neither by the call nor by the limit was ended from outside: by Cancel, or by the
    // application quitting, which ends every event loop.
    return cancelled_ || !timedOut ? End::Cancelled : End::Deadline;
}

void QtCallWait::Wake() {
    // From the worker, while Wait runs (the bounded call says so under its lock): the loop is alive.
    if (QObject* loop = loop_.data())
        QMetaObject::invokeMethod(loop, "quit", Qt::QueuedConnection);
}

void QtCallWait::Cancel() {
    cancelled_ = true;
    if (QObject* loop = loop_.data())
        QMetaObject::invokeMethod(loop, "quit", Qt::QueuedConnection);
}

SessionHost QtSessionHost(QObject* receiver) {
    SessionHost host;
    host.Post = [receiver = QPointer<QObject>(receiver)](std::function<void()> call) {
        if (QObject* r = receiver.data())
            QMetaObject::invokeMethod(r, std::move(call), Qt::QueuedConnection);
    };
    host.MakeWait = [] { return std::make_unique<QtCallWait>(); };
    return host;
}

std::unique_ptr<CardSession> MakeQtCardSession(QObject* receiver, std::string pcscLibrary) {
    return std::make_unique<CardSession>(QtSessionHost(receiver), std::move(pcscLibrary));
}

} // namespace kalvo
