// Helpers of the window tests: a throwaway settings store, a message-box answerer, quiet offscreen warnings.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>
#ifdef Q_OS_WIN
// clang-format off
#include <windows.h>
// clang-format on
#endif

namespace kalvo::test {

#ifdef Q_OS_WIN
// On Windows the store is the registry key HKEY_CURRENT_USER\Software\ORVA\Kalvo, which QSettings::setPath
// does not move: the process's HKEY_CURRENT_USER is pointed at a fresh key of its own instead
// (RegOverridePredefKey), so a test never reads or writes the user's real key. One per test function: every
// case starts with no store.
class ThrowawaySettings {
public:
    ThrowawaySettings() {
        QStandardPaths::setTestModeEnabled(true);
        const std::wstring name = L"Software\\Kalvo tests\\" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(++count());
        path_ = name;
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) == ERROR_SUCCESS) {
            overridden_ = RegOverridePredefKey(HKEY_CURRENT_USER, key) == ERROR_SUCCESS;
            RegCloseKey(key);
        }
    }
    ~ThrowawaySettings() {
        RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
        for (const std::wstring& key : {path_, volatile_}) {
            if (!key.empty()) {
                RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
                RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
            }
        }
    }
    ThrowawaySettings(const ThrowawaySettings&) = delete;
    ThrowawaySettings& operator=(const ThrowawaySettings&) = delete;

    // The store RegReadString and RegWriteString use, as QSettings names it.
    QString file() const { return Store().fileName(); }
    bool isThrowaway() const { return overridden_; }
    // Writes the values of an INI text into the store with the registry types QSettings gives them (text
    // REG_SZ, a list REG_MULTI_SZ, a number REG_DWORD, bytes and other variants their "@" text), so that the
    // cases of the configuration file have their counterparts in the registry.
    bool writeRaw(const QByteArray& content) const {
        QTemporaryDir ini;
        const QString path = ini.filePath(QStringLiteral("store.ini"));
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
            return false;
        out.close();
        const QSettings parsed(path, QSettings::IniFormat);
        QSettings store = Store();
        for (const QString& key : parsed.allKeys())
            store.setValue(key, parsed.value(key));
        store.sync();
        return store.status() == QSettings::NoError;
    }
    QVariant stored(const QString& name) const { return Store().value(name); }
    bool exists() const {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\ORVA\\Kalvo", 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }
    // A store that cannot be created: HKEY_CURRENT_USER becomes a volatile key, under which no lasting key
    // (Software\ORVA\Kalvo, as QSettings makes it) can be made.
    void makeUnopenable() {
        HKEY key = nullptr;
        const std::wstring name = path_ + L" volatile";
        if (RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr) == ERROR_SUCCESS) {
            RegOverridePredefKey(HKEY_CURRENT_USER, key);
            RegCloseKey(key);
        }
        volatile_ = name;
    }

private:
    static QSettings Store() {
        return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("ORVA"),
                         QStringLiteral("Kalvo"));
    }
    static int& count() {
        static int n = 0;
        return n;
    }
    std::wstring path_;
    std::wstring volatile_;
    bool overridden_ = false;
};
#else
// Points the user's settings at a fresh temporary folder, so a test never reads or writes the real
// Kalvo.conf. One per test function: every case starts with no store.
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
#endif

// The window tests' one answerer: from a timer, while it lives, it answers every modal window that opens and
// keeps what each box said, so that an unexpected box fails a test instead of hanging it.
//   - a message box: OK when it has one, otherwise it is rejected (the safe answer of a question);
//   - the PIN dialog (frPIN): the next entry of `pins` (the first field, then the new secret and its repeat;
//   a third
//     value types something else in the repeat), an empty or missing entry cancels it;
//   - before that, the first of `steps` is offered the open popup menu or modal window and is dropped once it
//     returns true (it has taken it); a step that opens another modal window must do so by a queued call,
//     since the timer does not fire inside its own call.
class ModalAnswerer : public QObject {
public:
    ModalAnswerer() {
        connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::Answer);
        timer_.start(5);
    }
    std::deque<QStringList> pins;
    std::deque<std::function<bool(QWidget*)>> steps;
    QStringList texts;
    QStringList details;  // the informative texts
    QStringList detailed; // the detailed (scrolling) texts
    QStringList names;    // the boxes' object names: "MessageBox", "ErrorBox", a question's own
    QList<QMessageBox::Icon> icons;
    QList<QMessageBox::StandardButtons> buttons;
    int dialogs = 0; // PIN dialogs answered

private:
    void Answer() {
        QWidget* modal = QApplication::activePopupWidget();
        if (modal == nullptr)
            modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible())
            return;
        if (!steps.empty() && steps.front()(modal)) {
            steps.pop_front();
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            texts << box->text();
            details << box->informativeText();
            detailed << box->detailedText();
            names << box->objectName();
            icons << box->icon();
            buttons << box->standardButtons();
            if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject();
        } else if (QWidget* dialog = modal->objectName() == QLatin1String("frPIN") ? modal : nullptr) {
            ++dialogs;
            const QStringList entry = pins.empty() ? QStringList{} : pins.front();
            if (!pins.empty())
                pins.pop_front();
            if (entry.isEmpty()) {
                dialog->findChild<QPushButton*>(QStringLiteral("btPrekini"))->click();
                return;
            }
            QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("edPIN1")), entry.value(0));
            if (entry.size() > 1) {
                QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("edPIN2")), entry.value(1));
                QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("edPIN2Repeat")),
                                 entry.value(entry.size() > 2 ? 2 : 1));
            }
            dialog->findChild<QPushButton*>(QStringLiteral("btPotrdi"))->click();
        }
    }
    QTimer timer_;
};

// The name the services' tests know it by.
using MessageBoxAnswerer = ModalAnswerer;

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
