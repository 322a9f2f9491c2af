// kalvo-reminder: started at login and once a day; when a certificate of the card read last ends within the
// lead time, one desktop notification, again after a few days; a click starts Kalvo. No window, no card, and
// nothing left running.
#include "reminder_run.h"

#ifdef _WIN32
#include <QApplication>
using ReminderApplication = QApplication;
#else
#include <QCoreApplication>
using ReminderApplication = QCoreApplication;
#endif
#include <QDir>
#include <cstdio>

int main(int argc, char** argv) {
    using namespace kalvo::reminder;
    ReminderApplication app(argc, argv);
    RunOptions options;
    ReadSettings(options);
    // Kalvo sits in the same program folder (lib/kalvo; the setup's folder on Windows).
#ifdef _WIN32
    options.KalvoProgram = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Kalvo.exe"));
#else
    options.KalvoProgram = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Kalvo"));
#endif
    const std::unique_ptr<Notifier> notifier = MakePlatformNotifier();
    std::string error;
    const RunResult result = RunReminder(options, *notifier, error);
    if (!error.empty())
        std::fprintf(stderr, "kalvo-reminder: %s\n", error.c_str());
    return result == RunResult::NotShown ? 1 : 0;
}
