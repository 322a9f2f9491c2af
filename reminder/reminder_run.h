// One run of the reminder: look at the kept file, notify when due, wait a while for a click, end.
#pragma once

#include "schedule.h"

#include <QString>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kalvo::reminder {

// The platform's notification: the freedesktop notification service over the session bus on Linux, the tray's
// balloon on Windows.
class Notifier {
public:
    virtual ~Notifier() = default;
    // Shows the notification; false with the reason in error when it could not be shown.
    virtual bool Show(const ReminderText& text, std::string& error) = 0;
    // Waits until the notification is clicked (true), or closed, or limit has passed (false).
    virtual bool WaitForClick(std::chrono::milliseconds limit) = 0;
    // The longest body the platform shows whole, in UTF-8 bytes.
    virtual std::size_t MaxBody() const { return std::string::npos; }
};
std::unique_ptr<Notifier> MakePlatformNotifier();

// How long a shown notification keeps the reminder waiting for a click; then it ends, and the notification
// stays with the desktop.
inline constexpr std::chrono::minutes kClickWait{10};

struct RunOptions {
    std::filesystem::path StoreFile = DefaultStorePath();
    ReminderSettings Settings;
    bool Enabled = true;
    std::function<WallTime()> Now;
    QString KalvoProgram; // what a click starts
    std::chrono::milliseconds ClickWait = kClickWait;
};

// The settings beside Kalvo's (QSettings "ORVA"/"Kalvo"): ReminderEnabled ("0" turns the reminder off),
// ReminderLeadDays (30), ReminderRepeatDays (3); read only, never written.
void ReadSettings(RunOptions& options);

enum class RunResult { NothingDue, Notified, Clicked, Busy, NotShown };
// Looks once; another run that holds the kept file's lock makes this one end at once (Busy). The time of a
// shown notification is written back to the kept file.
RunResult RunReminder(const RunOptions& options, Notifier& notifier, std::string& error);

} // namespace kalvo::reminder
