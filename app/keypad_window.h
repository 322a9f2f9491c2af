// TKeypadWindow: what to type on the reader's own keypad while a PIN operation's call waits for it, in place
// of the PIN dialog; no secret passes through the program.
#pragma once

#include "card_controller.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <functional>

class QLabel;
class QPushButton;

namespace kalvo {

// Most readers give up a keypad entry after about this long; the window counts it down, then waits for the
// reader's answer until the call's own limit.
inline constexpr std::chrono::seconds kReaderKeypadTime{30};

// The dynamic property of a window that takes the user's input while a card call runs (QtCallWait drops all
// other input then): the guidance's "Prekini".
inline constexpr const char* kInputDuringCall = "kalvoInputDuringCall";

// Whether the user's setting "IgnoreKeypad" (ORVA/Kalvo) is on: for a reader that claims a keypad it does not
// have, Kalvo then asks for the PINs in its own dialog. A missing value is written as "0".
bool IgnoreKeypadSetting();

// Shown, not run: the window stays while the call waits in QtCallWait's loop, and goes when the caller
// deletes it. "Prekini", Esc and the frame's close button call cancel once.
class TKeypadWindow : public QDialog {
    Q_OBJECT

public:
    TKeypadWindow(const KeypadGuidance& guidance, std::function<void()> cancel, QWidget* parent = nullptr);
    ~TKeypadWindow() override;

    // The countdown's line as it reads after that long.
    static QString TimeLeftText(std::chrono::milliseconds elapsed, std::chrono::milliseconds limit);

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Tick();

    std::function<void()> cancel_;
    std::chrono::milliseconds limit_;
    QElapsedTimer elapsed_;
    QTimer tick_;
    QLabel* lbTimeLeft_ = nullptr;
    QPushButton* btPrekini_ = nullptr;
    bool cancelled_ = false;
};

} // namespace kalvo
