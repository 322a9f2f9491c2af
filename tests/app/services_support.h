// Helpers of the window tests: a throwaway settings store, a message-box answerer, quiet offscreen warnings.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

namespace kalvo::test {

// Points the user's settings at a fresh temporary folder, so a test never reads or writes the real
// Kalvo.conf (or, on Windows, the registry key). One per test function: every case starts with no store.
class ThrowawaySettings {
public:
    ThrowawaySettings() {
        QStandardPaths::setTestModeEnabled(true);
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, dir.path());
    }
    // The file that RegReadString and RegWriteString use.
    QString file() const {
        return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ORVA"),
                         QStringLiteral("Kalvo"))
            .fileName();
    }
    bool isThrowaway() const { return file().startsWith(dir.path() + QLatin1Char('/')); }
    // Writes the store as raw text, so that values QSettings itself would never write can be tried.
    bool writeRaw(const QByteArray& content) const {
        QDir().mkpath(QFileInfo(file()).path());
        QFile out(file());
        return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(content) == content.size();
    }
    QVariant stored(const QString& name) const {
        return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ORVA"),
                         QStringLiteral("Kalvo"))
            .value(name);
    }
    bool exists() const { return QFile::exists(file()); }
    // A store that cannot be created: its folder would have to be made inside a plain file. (Denied
    // permissions would not do: the tests may run as root.)
    void makeUnopenable() {
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        blocker.open(QIODevice::WriteOnly);
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, blocker.fileName());
    }

    QTemporaryDir dir;
};

// Answers every modal message box that comes up while it lives, recording what the user would have seen.
class MessageBoxAnswerer : public QObject {
public:
    MessageBoxAnswerer() {
        connect(&timer, &QTimer::timeout, this, &MessageBoxAnswerer::answer);
        timer.start(5);
    }
    QStringList texts;
    QStringList details; // the informative texts
    QList<QMessageBox::Icon> icons;

private:
    void answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        texts << box->text();
        details << box->informativeText();
        icons << box->icon();
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
    }
    QTimer timer;
};

// The offscreen platform cannot raise windows or pass size hints and says so on every showing; everything
// else Qt says still reaches the test's output.
inline void QuietOffscreenPluginWarnings() {
    static QtMessageHandler previous = nullptr;
    previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (!text.startsWith(QLatin1String("This plugin does not support "))) {
                previous(type, context, text);
            }
        });
}

} // namespace kalvo::test
