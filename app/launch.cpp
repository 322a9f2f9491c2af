// Opening the manual and running the certificate installer.
#include "launch.h"

#include "message_box.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
#include <cerrno>

namespace kalvo {
namespace {

// Drops user input (keys, mouse, wheel, touch, and closing a window from its frame) to every object of the
// program while installed.
class InputBlocker : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->isInputEvent() || (event->type() == QEvent::Close && event->spontaneous()))
            return true;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

QString ManualPath(const QString& Folder) {
    const QString folder = Folder.isEmpty() ? QCoreApplication::applicationDirPath() : Folder;
    return QDir(folder).filePath(QStringLiteral("Kalvo.pdf"));
}

QString MirtanPath() {
#ifdef Q_OS_WIN
    const QString name = QStringLiteral("Mirtan.exe");
#else
    const QString name = QStringLiteral("Mirtan");
#endif
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

bool OpenManual(QWidget* parent, const QString& Folder) {
    const QString path = ManualPath(Folder);
    const QFileInfo file(path);
    if (!file.exists()) {
        ShowMessage(parent, qt_error_string(ENOENT), QDir::toNativeSeparators(path));
        return false;
    }
    if (!file.isReadable()) {
        ShowMessage(parent, qt_error_string(EACCES), QDir::toNativeSeparators(path));
        return false;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file.absoluteFilePath()))) {
        ShowMessage(parent, QStringLiteral("Za datoteke PDF ni nastavljenega programa za prikaz."),
                    QDir::toNativeSeparators(path));
        return false;
    }
    return true;
}

QString MirtanWorkFolder() {
    const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
                               .filePath(QStringLiteral("Mirtan"));
    QDir().mkpath(folder);
    return folder;
}

bool LaunchMirtan(QWidget* parent, const QString& Program) {
    const QString program = Program.isEmpty() ? MirtanPath() : Program;
    QProcess process;
    process.setProgram(program);
    // A folder it cannot enter fails the start, and the message box says why.
    process.setWorkingDirectory(MirtanWorkFolder());
    process.setProcessChannelMode(QProcess::ForwardedChannels);

    // The design blocks the main thread until the installer ends, which also stops repainting and
    // makes the desktop call the window "not responding". A local loop keeps painting, timers and
    // queued calls going; input is held back by the loop and dropped by the filter, as a blocked
    // window would never have seen it.
    InputBlocker blocker;
    qApp->installEventFilter(&blocker);
    QEventLoop loop;
    bool failed = false;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            failed = true;
            loop.quit();
        }
    });
    process.start();
    if (!failed && process.state() != QProcess::NotRunning)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The input the loop held back reaches the filter now and is dropped with the rest.
    QCoreApplication::processEvents();
    qApp->removeEventFilter(&blocker);

    if (failed) {
        ShowMessage(parent, process.errorString(), QDir::toNativeSeparators(program));
        return false;
    }
    return true;
}

} // namespace kalvo
