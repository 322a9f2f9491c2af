// Shows the guidance for a reader's keypad in a real window, for the manual's picture.
// Usage: show_keypad_window OPERATION --ready FILE   (OPERATION: a kalvo-cli word, "change" by default)
// Writes the window's client area "x y width height" to FILE once shown and stays up until it is killed (or
// for at most a minute). No card and no call are involved: "Prekini" only closes it.
#include "card_controller.h"
#include "keypad_window.h"

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList args = QApplication::arguments().mid(1);
    QString readyFile;
    if (const qsizetype at = args.indexOf(QStringLiteral("--ready")); at >= 0 && at + 1 < args.size()) {
        readyFile = args.at(at + 1);
        args.remove(at, 2);
    }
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
    // Time for the window manager to frame and place the window and for the first paint.
    QTimer::singleShot(1000, &window, [&] {
        const QRect area = window.geometry();
        QFile out(readyFile);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            QApplication::exit(1);
            return;
        }
        out.write(QStringLiteral("%1 %2 %3 %4\n")
                      .arg(area.x())
                      .arg(area.y())
                      .arg(area.width())
                      .arg(area.height())
                      .toLatin1());
    });
    QTimer::singleShot(60000, &app, &QApplication::quit);
    return QApplication::exec();
}
