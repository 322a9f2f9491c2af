// The card session as the window runs it: calls posted to the GUI thread as queued calls, and the wait for a
// card call in an event loop of its own that repaints and drops user input.
#pragma once

#include "bounded_call.h"
#include "card_session.h"

#include <QObject>
#include <QPointer>
#include <memory>
#include <string>

namespace kalvo {

// The GUI thread waits for a card or token call in an event loop of its own, so the window repaints, timers
// and stop requests are handled, while every keyboard and mouse event is dropped and the pointer shows that
// the program is busy: no user input reaches the window during a call. Only a window marked with the property
// kInputDuringCall (the guidance for a reader's keypad, whose "Prekini" ends the wait) keeps its input.
class QtCallWait final : public CallWait {
public:
    End Wait(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& finished) override;
    void Wake() override;
    void Cancel() override;

private:
    class InputBlocker;
    QPointer<QObject> loop_; // the running wait's event loop
    bool cancelled_ = false;
};

// The host of a session on the GUI thread: posts go to receiver as queued calls (dropped once it is gone).
// The session must be destroyed before receiver.
SessionHost QtSessionHost(QObject* receiver);

// A session over that PC/SC library, as the window makes it.
std::unique_ptr<CardSession> MakeQtCardSession(QObject* receiver,
                                               std::string pcscLibrary = kDefaultPCSCLibrary);

} // namespace kalvo
