// The reminder's notification on Linux: the freedesktop notification service (org.freedesktop.Notifications)
// over the session bus; its "default" action is the click on the notification.
#include "reminder_run.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

namespace kalvo::reminder {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// A server that takes markup in the body would read "<" from a card's name as the start of a tag.
QString MarkupEscaped(const QString& text) {
    return text.toHtmlEscaped();
}

class DBusNotifier final : public QObject, public Notifier {
    Q_OBJECT

public:
    bool Show(const ReminderText& text, std::string& error) override {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            error = "no session bus: " + bus.lastError().message().toStdString();
            return false;
        }
        // Heard before the call, so that a click that comes at once is not missed.
        bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(ActionInvoked(uint, QString)));
        bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(NotificationClosed(uint, uint)));
        QDBusInterface notifications(kService, kPath, kInterface, bus);
        const QDBusReply<QStringList> capabilities = notifications.call(QStringLiteral("GetCapabilities"));
        const bool markup =
            capabilities.isValid() && capabilities.value().contains(QStringLiteral("body-markup"));
        // A service without actions never reports a click: nothing to wait for then.
        actions_ = capabilities.isValid() && capabilities.value().contains(QStringLiteral("actions"));
        QString body = QString::fromStdString(text.Body);
        if (markup)
            body = MarkupEscaped(body);
        QVariantMap hints;
        hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("org.example.Kalvo"));
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(1)));
        const QDBusReply<uint> reply = notifications.call(
            QStringLiteral("Notify"), QStringLiteral("Kalvo"), 0u, QStringLiteral("org.example.Kalvo"),
            QString::fromStdString(text.Summary), body,
            QStringList{QStringLiteral("default"), QStringLiteral("Odpri Kalvo")}, hints, -1);
        if (!reply.isValid()) {
            error = "the notification service did not take the notification: " +
                    reply.error().message().toStdString();
            return false;
        }
        id_ = reply.value();
        shown_ = true;
        return true;
    }

    bool WaitForClick(std::chrono::milliseconds limit) override {
        if (!shown_ || !actions_)
            return false;
        if (!done_) {
            QTimer::singleShot(limit, &loop_, &QEventLoop::quit);
            loop_.exec();
        }
        return clicked_;
    }

private slots:
    void ActionInvoked(uint id, const QString& action) {
        if (!shown_ || id != id_ || action != QStringLiteral("default"))
            return;
        clicked_ = true;
        Done();
    }
    void NotificationClosed(uint id, uint /*reason*/) {
        if (shown_ && id == id_)
            Done();
    }

private:
    void Done() {
        done_ = true;
        loop_.quit();
    }

    QEventLoop loop_;
    uint id_ = 0;
    bool shown_ = false;
    bool actions_ = false;
    bool done_ = false;
    bool clicked_ = false;
};

} // namespace

std::unique_ptr<Notifier> MakePlatformNotifier() {
    return std::make_unique<DBusNotifier>();
}

} // namespace kalvo::reminder

#include "notify_dbus.moc"
