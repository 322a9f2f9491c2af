// Shows TfrPIN for one action in a real window, for the README's screenshot.
// Usage: show_pin_dialog AKCIJA [DIGITS1 [DIGITS2 [DIGITS3]]] --ready FILE [--skin NAME]
// (--skin: one of the window styles, applied as the main window applies it; the default is the platform's.)
// Types the digits into the fields (DIGITS3 into the repeat of the new secret, DIGITS2 when not given), then
// writes the dialog's client area "x y width height" to FILE and stays up until it is killed (or for at most
// a minute).
#include "pin_dialog.h"
#include "show_window_ready.h"
#include "skin.h"

#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStringList args = QApplication::arguments().mid(1);
    const QString readyFile = kalvo::testing::TakeReadyFile(args);
    if (const qsizetype at = args.indexOf(QStringLiteral("--skin")); at >= 0 && at + 1 < args.size()) {
        kalvo::ApplyStyle(args.at(at + 1));
        args.remove(at, 2);
    }
    bool numeric = false;
    const int akcija = args.value(0).toInt(&numeric);
    if (!numeric || readyFile.isEmpty()) {
        std::fputs("usage: show_pin_dialog AKCIJA [DIGITS1 [DIGITS2 [DIGITS3]]] --ready FILE\n", stderr);
        return 2;
    }

    kalvo::TfrPIN dialog;
    dialog.SetAkcijaPIN(akcija);
    // After the showing, which empties the fields; insert() goes through the validator and limit.
    QTimer::singleShot(0, &dialog, [&] {
        dialog.findChild<QLineEdit*>(QStringLiteral("edPIN1"))->insert(args.value(1));
        dialog.findChild<QLineEdit*>(QStringLiteral("edPIN2"))->insert(args.value(2));
        dialog.findChild<QLineEdit*>(QStringLiteral("edPIN2Repeat"))
            ->insert(args.size() > 3 ? args.value(3) : args.value(2));
    });
    kalvo::testing::WriteClientAreaWhenShown(dialog, readyFile);
    QTimer::singleShot(60000, &dialog, &QDialog::reject);
    dialog.exec();
    return 0;
}
