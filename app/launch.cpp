// Opening the manual and running the certificate installer.
#include "launch.h"

#include "message_box.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <utility>

namespace kalvo {
namespace {

// Drops user input (keys, mouse, wheel, touch, and closing a window from its frame) to every object of the
// program while installed, except the close of one window, which goes through and is reported.
class InputBlocker : public QObject {
public:
    InputBlocker(QWidget* window, std::function<void()> closing)
        : window_(window), closing_(std::move(closing)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && event->spontaneous() && window_ != nullptr &&
            (watched == window_ || watched == static_cast<QObject*>(window_->windowHandle()))) {
            closing_();
            return QObject::eventFilter(watched, event);
        }
        if (event->isInputEvent() || (event->type() == QEvent::Close && event->spontaneous()))
            return true;
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> window_;
    std::function<void()> closing_;
};

const QString kNoViewer = QStringLiteral("Za datoteke PDF ni nastavljenega programa za prikaz.");
// After the system's own reason (English on Linux: "execvp: No such file or directory"), what happened and
// what to do, in words.
const QString kManualMissing = QStringLiteral(
    "Navodil za uporabo (Kalvo.pdf) ni mogoče najti. Namestite Kalvo znova ali pokličite skrbnika.");
const QString kMirtanNotStarted =
    QStringLiteral("Programa Mirtan ni bilo mogoče zagnati. Namestite Kalvo znova ali pokličite skrbnika.");

// The box of a manual that nothing could show: the system's reason under the text, then the manual's path,
// so that it can be opened by hand.
void ShowNoViewer(QWidget* parent, const QString& reason, const QString& path) {
    ShowMessage(parent, kNoViewer, reason + QLatin1Char('\n') + QDir::toNativeSeparators(path));
}

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
// What the opener wrote to its standard error, its last lines (the earlier ones are its tools' chatter);
// the exit status when it wrote nothing.
QString OpenerReason(const QString& errorFile, int exitCode, QProcess::ExitStatus exitStatus) {
    QStringList lines;
    QFile file(errorFile);
    if (file.open(QIODevice::ReadOnly))
        for (const QString& line : QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n')))
            if (!line.trimmed().isEmpty())
                lines << line.trimmed();
    if (!lines.isEmpty())
        return lines.mid(std::max<qsizetype>(0, lines.size() - 3)).join(QLatin1Char('\n'));
    if (exitStatus == QProcess::CrashExit)
        return QStringLiteral("xdg-open se je nepričakovano končal.");
    return QStringLiteral("xdg-open je končal z izhodnim stanjem %1.").arg(exitCode);
}

// The desktop's opener, xdg-open, run for the file. It returns at once on most desktops and only once the
// viewer is closed on others, so the window does not wait for it: a failure (no viewer set for PDF files,
// a viewer that does not start) is shown when it ends. Its standard error goes to a file rather than a pipe,
// as a viewer it starts inherits it and may outlive this program.
bool StartDesktopOpener(QWidget* parent, const QString& path) {
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        ShowNoViewer(parent, QStringLiteral("xdg-open: ") + qt_error_string(ENOENT), path);
        return false;
    }
    auto errors = std::make_shared<QTemporaryFile>();
    if (!errors->open()) {
        ShowNoViewer(parent, errors->errorString(), path);
        return false;
    }
    // Owned by the window, and so ended with it; a failure that comes after the window is gone is not shown.
    auto* process = new QProcess(parent != nullptr ? static_cast<QObject*>(parent) : qApp);
    const QPointer<QWidget> owner(parent);
    const bool owned = parent != nullptr;
    process->setProgram(opener);
    process->setArguments({path});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(errors->fileName());
    QObject::connect(process, &QProcess::finished, process,
                     [process, errors, owner, owned, path](int exitCode, QProcess::ExitStatus exitStatus) {
                         process->deleteLater();
                         if ((exitStatus == QProcess::NormalExit && exitCode == 0) || (owned && !owner))
                             return;
                         ShowNoViewer(owner, OpenerReason(errors->fileName(), exitCode, exitStatus), path);
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, owner, owned, path](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return;
                         process->deleteLater();
                         if (!owned || owner)
                             ShowNoViewer(owner, QStringLiteral("xdg-open: ") + process->errorString(), path);
                     });
    process->start();
    return true;
}
#endif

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
        ShowMessage(parent, qt_error_string(ENOENT) + QLatin1Char('\n') + kManualMissing,
                    QDir::toNativeSeparators(path));
        return false;
    }
    if (!file.isReadable()) {
        ShowMessage(parent, qt_error_string(EACCES), QDir::toNativeSeparators(path));
        return false;
    }
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    // The shell's own association, which answers at once whether a program is set.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file.absoluteFilePath()))) {
        ShowNoViewer(parent, qt_error_string(), path);
        return false;
    }
    return true;
#else
    return StartDesktopOpener(parent, file.absoluteFilePath());
#endif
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
    // queued calls going; input reaches the filter and is dropped there, as a blocked window would never
    // have seen it. Only the window's own close is taken: an installer that never ends (Mirtan was once
    // seen hung in its exit under Wine) must not keep the user from closing the program. The wait then ends,
    // and Mirtan with it. The loop excludes no user input: Qt counts the frame's close as such and would
    // hold it back until the installer had ended.
    QEventLoop loop;
    const QPointer<QWidget> window(parent != nullptr ? parent->window() : nullptr);
    InputBlocker blocker(window, [&loop, window] {
        // Looked at once the close has been handled: a window that refused it waits on.
        QMetaObject::invokeMethod(
            &loop,
            [&loop, window] {
                if (window == nullptr || !window->isVisible())
                    loop.quit();
            },
            Qt::QueuedConnection);
    });
    qApp->installEventFilter(&blocker);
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
        loop.exec();
    // Input that came with the end is dropped too.
    QCoreApplication::processEvents();
    qApp->removeEventFilter(&blocker);

    if (failed) {
        ShowMessage(parent, process.errorString() + QLatin1Char('\n') + kMirtanNotStarted,
                    QDir::toNativeSeparators(program));
        return false;
    }
    return true;
}

} // namespace kalvo
