// What Kalvo and Mirtan share at their start: the window application, which needs a display, and Qt's own
// texts in Slovenian.
#pragma once

#include <QApplication>
#include <memory>

namespace kalvo {

// The program's QApplication. When Qt reaches no display (no DISPLAY or WAYLAND_DISPLAY, a server that is
// gone, no platform plugin), Qt would print its English lines and abort with a core dump; instead the program
// writes noDisplayLine, one line, to standard error and ends with status 1. Qt's messages of a start that
// succeeds are passed on as they came. argc must outlive the application, as for QApplication itself.
std::unique_ptr<QApplication> MakeWindowApplication(int& argc, char** argv, const char* noDisplayLine);

// Installs Qt's Slovenian translation (qt_sl.qm: the file dialog's, the edit menus' and the boxes' buttons'
// texts, "V redu" for OK) on the application. Looked for beside the program first (translations/, then its
// own folder: the Windows setup ships it there), then in Qt's translations folder
// (QLibraryInfo::TranslationsPath: Debian's qt6-translations-l10n). False when it is found nowhere; the
// texts then stay Qt's English ones.
bool InstallQtTranslation(QCoreApplication& application);

} // namespace kalvo
