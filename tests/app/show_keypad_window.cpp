// Shows the guidance for a reader's keypad in a real window, for the manual's picture.
// Usage: show_keypad_window OPERATION --ready FILE   (OPERATION: a kalvo-cli word, "change" by default)
// Writes the window's client area "x y width height" to FILE once shown and stays up until it is killed (or
// for at most a minute). No card and no call are involved: "Prekini" only closes it.
#include "card_controller.h"
#include "keypad_window.h"
#include "show_window_ready.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList args = QApplication::arguments().mid(1);
    const QString readyFile = kalvo::testing::TakeReadyFile(args);
    const kalvo::PinOperationInfo* operation =
        kalvo::FindPinOperation(args.value(0, QStringLiteral("change")).toStdString());
    if (operation == nullptr || readyFile.isEmpty()) {
        std::fputs("usage: show_keypad_window OPERATION --ready FILE\n", stderr);
        return 2;
    }
    kalvo::KeypadGuidance guidance = kalvo::KeypadGuidanceOf(*operation);
    guidance.TriesLeft = 3;
    guidance.Limit = kalvo::kKeypadCallLimit;
    kalvo::TKeypadWindow window(guidance, [] { QApplication::exit(0); });
    window.show();
    kalvo::testing::WriteClientAreaWhenShown(window, readyFile);
    QTimer::singleShot(60000, &app, &QApplication::quit);
    return QApplication::exec();
}
