// The per-user settings store, through QSettings in the platform's native format.
#include "settings.h"

#include <QApplication>
#include <QSettings>

namespace kalvo {
namespace {

// The registry key of the design is Software\ORVA\Kalvo; QSettings' native format on Windows puts
// organisation "ORVA", application "Kalvo" exactly there. The store is opened afresh for each call, as
// the registry key was, so a change made by another instance is seen at once.
class KalvoStore : public QSettings {
public:
    KalvoStore() : QSettings(NativeFormat, UserScope, QStringLiteral("ORVA"), QStringLiteral("Kalvo")) {}
};

} // namespace

QString RegReadString(const QString& Name, const QString& Default) {
    KalvoStore store;
    // The registry key is opened for reading and writing; where that is refused nothing is read either.
    if (!store.isWritable())
        return QString();
    if (store.contains(Name)) {
        const QVariant value = store.value(Name);
        if (value.typeId() != QMetaType::QString)
            throw SettingsError(QStringLiteral("Invalid data type for '%1'").arg(Name).toStdString());
        return value.toString();
    }
    store.setValue(Name, Default);
    return Default;
}

void RegWriteString(const QString& Name, const QString& Value) {
    KalvoStore store;
    if (!store.isWritable())
        return;
    store.setValue(Name, Value);
    store.sync();
    if (store.status() != QSettings::NoError)
        QApplication::beep();
}

} // namespace kalvo
