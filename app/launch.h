// The manual and the certificate installer, both lying next to the program.
#pragma once

#include <QString>

class QWidget;

namespace kalvo {

// The manual's path: "Kalvo.pdf" in Folder, by default the running program's folder.
QString ManualPath(const QString& Folder = QString());

// The installer's path: "Mirtan" ("Mirtan.exe" on Windows) in the running program's folder.
QString MirtanPath();

// Navodila1Click: opens the manual with the desktop's PDF viewer and returns at once. A missing manual, or
// no opener, shows the reason in a message box over parent and gives false. Where the desktop's opener
// (xdg-open) runs but fails, for instance because no program is set for PDF files, the box with its reason
// comes when it has ended, and the window is not held meanwhile.
bool OpenManual(QWidget* parent, const QString& Folder = QString());

// The folder the installer runs in and writes its list and certificate files to: a per-user data folder
// ("Mirtan" under the program's local data location), made when missing. The program's own folder, the
// current one, is not writable for its users once the program is installed.
QString MirtanWorkFolder();

// tbOrvaCertClick: starts the installer (Program, by default MirtanPath()) in MirtanWorkFolder(), without
// arguments, and returns when it has ended. Meanwhile the program's windows take no input (what the user
// types or clicks there is dropped, closing them included) but keep repainting, and timers and queued
// calls run. Only parent's window can be closed (from its frame, as the user closes it): once it has closed,
// the wait ends and the installer is ended with it. A program that cannot be started shows the system's
// reason in a message box over parent and gives false.
bool LaunchMirtan(QWidget* parent, const QString& Program = QString());

} // namespace kalvo
