// The per-user settings store, through QSettings in the platform's native format.
#include "settings.h"

#include <QApplication>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <algorithm>
#include <memory>

namespace kalvo {
namespace {

const QString kOrganisation = QStringLiteral("ORVA");
const QString kApplication = QStringLiteral("Kalvo");

#ifndef Q_OS_WIN
// The files a store of kOrganisation and kApplication reads as it opens: the user's Kalvo.conf and ORVA.conf,
// then the system's. A store of a format of its own, which nothing ever writes, names the first of them with
// its own extension: that keeps Qt's choice of folders, QSettings::setPath included.
QStringList StoreFiles() {
    static const QSettings::Format probe = QSettings::registerFormat(
        QStringLiteral("kalvo-probe"), [](QIODevice&, QSettings::SettingsMap&) { return false; },
        [](QIODevice&, const QSettings::SettingsMap&) { return false; });
    QStringList files;
    for (const QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
        const QFileInfo first(QSettings(probe, scope, kOrganisation, kApplication).fileName());
        files << first.path() + QLatin1Char('/') + kApplication + QStringLiteral(".conf")
              << first.path() + QStringLiteral(".conf");
    }
    return files;
}
#endif

// QSettings reads its files as it opens, and reading a FIFO waits for a writer, usually for good; a device
// or a folder is no settings file either. A store with such a file counts as one that cannot be opened.
bool StoreFilesUsable() {
#ifdef Q_OS_WIN
    return true; // the registry
#else
    const QStringList files = StoreFiles();
    return std::all_of(files.begin(), files.end(), [](const QString& file) {
        const QFileInfo info(file); // follows links: a link to a FIFO is a FIFO
        return !info.exists() || info.isFile();
    });
#endif
}

// The registry key of the design is Software\ORVA\Kalvo; QSettings' native format on Windows puts
// organisation "ORVA", application "Kalvo" exactly there. The store is opened afresh for each call, as
// the registry key was, so a change made by another instance is seen at once.
class KalvoStore : public QSettings {
public:
    KalvoStore() : QSettings(NativeFormat, UserScope, kOrganisation, kApplication) {}
};

// The store, or nothing when it cannot be opened for reading and writing.
std::unique_ptr<KalvoStore> OpenStore() {
    if (!StoreFilesUsable())
        return nullptr;
    auto store = std::make_unique<KalvoStore>();
    if (!store->isWritable())
        return nullptr;
    return store;
}

} // namespace

QString RegReadString(const QString& Name, const QString& Default) {
    // The registry key is opened for reading and writing; where that is refused nothing is read either.
    const std::unique_ptr<KalvoStore> opened = OpenStore();
    if (!opened)
        return QString();
    KalvoStore& store = *opened;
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
    const std::unique_ptr<KalvoStore> store = OpenStore();
    if (!store)
        return;
    store->setValue(Name, Value);
    store->sync();
    if (store->status() != QSettings::NoError)
        QApplication::beep();
}

} // namespace kalvo
