// One run of the reminder.
#include "reminder_run.h"

#include <QLockFile>
#include <QProcess>
#include <QSettings>

namespace kalvo::reminder {
namespace {

int IntSetting(const QSettings& settings, const char* key, int fallback) {
    bool ok = false;
    const int value = settings.value(QString::fromLatin1(key)).toString().trimmed().toInt(&ok);
    return ok ? value : fallback;
}

} // namespace

void ReadSettings(RunOptions& options) {
    const QSettings settings(QStringLiteral("ORVA"), QStringLiteral("Kalvo"));
    options.Enabled =
        settings.value(QStringLiteral("ReminderEnabled"), QStringLiteral("1")).toString().trimmed() !=
        QStringLiteral("0");
    options.Settings.LeadDays = IntSetting(settings, "ReminderLeadDays", options.Settings.LeadDays);
    options.Settings.RepeatDays = IntSetting(settings, "ReminderRepeatDays", options.Settings.RepeatDays);
    options.Settings = ClampedSettings(options.Settings);
}

RunResult RunReminder(const RunOptions& options, Notifier& notifier, std::string& error) {
    if (!options.Enabled || options.StoreFile.empty())
        return RunResult::NothingDue;
    const WallTime now = options.Now ? options.Now() : LocalWallClockNow();
    // The login's start and the timer's may meet: the second one leaves it to the first.
    QLockFile lock(QString::fromStdWString(options.StoreFile.wstring() + L".lock"));
    if (!lock.tryLock(0)) {
        if (lock.error() == QLockFile::LockFailedError)
            return RunResult::Busy;
        // No folder yet (no card was ever read): there is nothing to remind of.
    }
    ReminderState state = LoadState(options.StoreFile);
    if (!NotificationDue(state, now, options.Settings))
        return RunResult::NothingDue;
    const ReminderText text =
        NotificationText(ExpiringCertificates(state, now, options.Settings), now, notifier.MaxBody());
    if (!notifier.Show(text, error))
        return RunResult::NotShown; // not written: the next run tries again
    // Read again: a card read meanwhile keeps its record.
    state = LoadState(options.StoreFile);
    state.LastNotified = now;
    try {
        SaveState(options.StoreFile, state);
    } catch (const std::exception& e) {
        error = e.what();
    }
    lock.unlock();
    if (!notifier.WaitForClick(options.ClickWait))
        return RunResult::Notified;
    if (!options.KalvoProgram.isEmpty())
        QProcess::startDetached(options.KalvoProgram, {});
    return RunResult::Clicked;
}

} // namespace kalvo::reminder
