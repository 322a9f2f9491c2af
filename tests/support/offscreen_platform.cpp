// Linked into the Qt Test programs of the Windows cross build: the offscreen platform, as QT_QPA_PLATFORM
// gives it on Linux. Wine hands a Windows program no variable whose name begins with QT_, and "-platform
// offscreen" on the command line is refused by the tests that make only a QCoreApplication, so it is set in
// the program before main makes its application. On Windows that platform finds fonts only in QT_QPA_FONTDIR
// (it has no fontconfig, and Wine's own fonts are no files in C:\windows\Fonts): the build's folder of the
// DejaVu faces that the Linux tests' offscreen platform takes (cmake/KalvoWindowsQt.cmake,
// KALVO_TEST_FONT_DIR).
#include <QByteArray>
#include <QtGlobal>

namespace {
const bool kOffscreen = qputenv("QT_QPA_PLATFORM", QByteArray("offscreen")) &&
                        qputenv("QT_QPA_FONTDIR", QByteArray(KALVO_TEST_FONT_DIR));
} // namespace
