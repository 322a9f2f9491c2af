// The reminder's notification on Windows: a balloon of a tray icon (QSystemTrayIcon), which Windows 10 and 11
// show as a toast; a click on it is the click on the notification.
#include "reminder_run.h"

#include <QApplication>
#include <QEventLoop>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>

namespace kalvo::reminder {
namespace {

// How long the balloon asks to stay; Windows may keep it shorter, and keeps the toast in its list.
constexpr int kBalloonMilliseconds = 30000;

class TrayNotifier final : public Notifier {
public:
    bool Show(const ReminderText& text, std::string& error) override {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            error = "no system tray";
            return false;
        }
        tray_.setIcon(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning));
        tray_.setToolTip(QStringLiteral("Kalvo"));
        QObject::connect(&tray_, &QSystemTrayIcon::messageClicked, &loop_, [this] {
            clicked_ = true;
            loop_.quit();
        });
        QObject::connect(&tray_, &QSystemTrayIcon::activated, &loop_, [this] {
            clicked_ = true;
            loop_.quit();
        });
        tray_.show();
        tray_.showMessage(QString::fromStdString(text.Summary), QString::fromStdString(text.Body),
                          QSystemTrayIcon::Warning, kBalloonMilliseconds);
        shown_ = true;
        return true;
    }

    // The balloon's text is cut at 255 characters (NOTIFYICONDATA's szInfo).
    std::size_t MaxBody() const override { return kBalloonBodyBytes; }

    bool WaitForClick(std::chrono::milliseconds limit) override {
        if (!shown_)
            return false;
        QTimer::singleShot(limit, &loop_, &QEventLoop::quit);
        loop_.exec();
        tray_.hide();
        return clicked_;
    }

private:
    QSystemTrayIcon tray_;
    QEventLoop loop_;
    bool shown_ = false;
    bool clicked_ = false;
};

} // namespace

std::unique_ptr<Notifier> MakePlatformNotifier() {
    return std::make_unique<TrayNotifier>();
}

} // namespace kalvo::reminder
