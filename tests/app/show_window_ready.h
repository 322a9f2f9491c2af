// What the programs that show one window for a picture share: the "--ready FILE" argument, and the window's
// client area written to that file once the window is up, for the screenshot scripts to crop.
#pragma once

#include <QApplication>
#include <QFile>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

namespace kalvo::testing {

// Takes "--ready FILE" out of args; "" when it is not there.
inline QString TakeReadyFile(QStringList& args) {
    const qsizetype at = args.indexOf(QStringLiteral("--ready"));
    if (at < 0 || at + 1 >= args.size())
        return {};
    const QString file = args.at(at + 1);
    args.remove(at, 2);
    return file;
}

// Writes the window's client area "x y width height" to readyFile a second after now, time for the window
// manager to frame and place the window and for the first paint; ends the application with 1 when the file
// cannot be written.
inline void WriteClientAreaWhenShown(QWidget& window, const QString& readyFile) {
    QTimer::singleShot(1000, &window, [&window, readyFile] {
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
}

} // namespace kalvo::testing
