// The GUISkin setting and the window styles: reading and writing the store, the style box's start-up
// (with a stored name in another letter case), applying and storing on change, and the styles' contrast.
#include "about_box.h"
#include "main_window_ui.h"
#include "pin_dialog.h"
#include "services_support.h"
#include "settings.h"
#include "skin.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <QVBoxLayout>
#include <atomic>
#include <cmath>
#include <thread>
#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace kalvo;
using kalvo::test::MessageBoxAnswerer;
using kalvo::test::ThrowawaySettings;

namespace {

const QString kSkin = QStringLiteral("GUISkin");

// The WCAG 2 contrast ratio of two colours, from 1 (equal) to 21 (black on white).
double Contrast(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The main window's style box with a second field to move the focus to, shown and active.
class SkinWindow {
public:
    SkinWindow() : box(new QComboBox(&window)), other(new QLineEdit(&window)) {
        box->setObjectName(QStringLiteral("cbSkin"));
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(box);
        layout->addWidget(other);
    }
    [[nodiscard]] bool show() {
        window.show();
        return QTest::qWaitForWindowActive(&window);
    }
    // Types into the box as the user does: the box has the focus, every key changes its text.
    void type(const QString& text) {
        box->setFocus();
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), text);
    }
    // Picks an entry as the user does: the list opens, the entry is chosen with Enter.
    void pick(int index) {
        box->showPopup();
        QAbstractItemView* list = box->view();
        list->setCurrentIndex(list->model()->index(index, 0));
        QTest::keyClick(list, Qt::Key_Return);
    }
    // Ends editing as the user does: with Enter, or by moving the focus on.
    void endEditing(bool enter) {
        if (enter)
            QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        other->setFocus();
    }

    QDialog window;
    QComboBox* box;
    QLineEdit* other;
};

// The main window in small: its own 11-pixel font, and under it, several levels down as in the real window,
// a memo, a label, a field and the PIN buttons, one disabled once shown and one the default; beside it the
// About box, a second window with a bold label of its own.
class StyledWindows {
public:
    StyledWindows() {
        QFont font(QStringLiteral("Tahoma"));
        font.setPixelSize(11);
        font.setStyleHint(QFont::SansSerif);
        window.setFont(font);
        auto* splitter = new QSplitter(&window);
        auto* panel = new QFrame(splitter);
        auto* layout = new QVBoxLayout(panel);
        layout->addWidget(
            Named(new QPlainTextEdit(QStringLiteral("Vrsta potrdila : HPC-Qualified"), panel), "memo"));
        auto* group =
            Named(new QGroupBox(QStringLiteral("Kvalificirana digitalna potrdila"), panel), "group");
        auto* inGroup = new QVBoxLayout(group);
        inGroup->addWidget(Named(new QLabel(QStringLiteral("Status: Neaktiviran"), group), "label"));
        inGroup->addWidget(Named(new QLineEdit(group), "field"));
        for (const char* name : {"btPreveriSPIN", "btChangeSPIN", "btAktivirajSPIN"})
            inGroup->addWidget(Named(new QPushButton(QString::fromLatin1(name), group), name));
        button("btAktivirajSPIN")->setDefault(true);
        layout->addWidget(group);
        window.setCentralWidget(splitter);
        window.resize(420, 320);
    }
    [[nodiscard]] bool show() {
        window.show();
        about.show();
        if (!QTest::qWaitForWindowExposed(&window) || !QTest::qWaitForWindowExposed(&about))
            return false;
        // As after a card is read: a button the card's state disables, and the mouse over every button.
        button("btChangeSPIN")->setEnabled(false);
        for (QPushButton* b : window.findChildren<QPushButton*>())
            QTest::mouseMove(b);
        QTest::mouseMove(window.findChild<QWidget*>(QStringLiteral("label")));
        return true;
    }
    QPushButton* button(const char* name) const {
        return window.findChild<QPushButton*>(QString::fromLatin1(name));
    }
    // Every named widget of both windows, with the windows themselves.
    QList<QWidget*> widgets() const {
        QList<QWidget*> all{const_cast<QMainWindow*>(&window), const_cast<TAboutBox*>(&about)};
        for (const QWidget* top : {static_cast<const QWidget*>(&window), static_cast<const QWidget*>(&about)})
            for (QWidget* w : top->findChildren<QWidget*>())
                if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_")))
                    all << w;
        return all;
    }

    QMainWindow window;
    TAboutBox about;

private:
    template <class W> static W* Named(W* widget, const char* name) {
        widget->setObjectName(QString::fromLatin1(name));
        return widget;
    }
};

// Kalvo's main window as built, with both token boxes shown as after a card is read, shown and laid out.
class BuiltMainWindow {
public:
    BuiltMainWindow() : ui(window) {
        ui.gbNDP->show();
        ui.gbKDP->show();
    }
    [[nodiscard]] bool show() {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            return false;
        settle();
        return true;
    }
    // Lets the layouts and style changes posted so far take effect.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    // The window as drawn while it is the active one: its first memo has the focus, which is drawn only in
    // the active window.
    QImage picture() {
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window))
            return QImage();
        settle();
        return window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    // The place and size of every named widget, in the window's coordinates.
    QStringList geometries() const {
        QStringList all;
        for (const QWidget* w : window.findChildren<QWidget*>()) {
            if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")) ||
                !w->isVisible())
                continue;
            const QRect r(w->mapTo(&window, QPoint(0, 0)), w->size());
            all << QStringLiteral("%1 %2,%3 %4x%5")
                       .arg(w->objectName())
                       .arg(r.x())
                       .arg(r.y())
                       .arg(r.width())
                       .arg(r.height());
        }
        return all;
    }

    QMainWindow window;
    MainWindowUi ui;
};

// What a widget looks like: the colours of the roles the styles set, enabled and disabled, the font as
// drawn, and for a button its painted face.
QStringList LookOf(QWidget* widget) {
    QStringList look;
    const QPalette p = widget->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Disabled})
        for (const QPalette::ColorRole role :
             {QPalette::Window, QPalette::WindowText, QPalette::Base, QPalette::Text, QPalette::Button,
              QPalette::ButtonText, QPalette::Highlight, QPalette::Mid, QPalette::Dark})
            look << QStringLiteral("%1/%2 %3").arg(group).arg(role).arg(p.color(group, role).name());
    const QFontInfo font(widget->font());
    look << QStringLiteral("font %1 %2px bold %3").arg(font.family()).arg(font.pixelSize()).arg(font.bold());
    if (qobject_cast<QPushButton*>(widget) != nullptr) {
        const QImage face = widget->grab().toImage();
        look << QStringLiteral("face %1").arg(face.pixelColor(face.width() / 2, 3).name());
    }
    return look;
}

} // namespace

class SkinTest : public QObject {
    Q_OBJECT

    QPalette nativePalette;
    QString nativeStyle;

private slots:
    void initTestCase() {
        nativePalette = QApplication::palette();
        nativeStyle = QApplication::style()->name();
    }

    void init() { ApplyStyle(QStringLiteral("Windows")); }

    void readString_data() {
        QTest::addColumn<QByteArray>("store");
        QTest::addColumn<QString>("defaultText");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("storedAfter");
        QTest::addRow("no store: the default is written") << QByteArray() << "Windows"
                                                          << "Windows"
                                                          << "Windows";
        QTest::addRow("no value: the empty default is written") << QByteArray("[General]\nOther=1\n") << ""
                                                                << ""
                                                                << "";
        QTest::addRow("stored text") << QByteArray("[General]\nGUISkin=Onyx Blue\n") << "Windows"
                                     << "Onyx Blue"
                                     << "Onyx Blue";
        QTest::addRow("stored empty text") << QByteArray("[General]\nGUISkin=\n") << "Windows"
                                           << ""
                                           << "";
        QTest::addRow("digits are text too") << QByteArray("[General]\nGUISkin=12\n") << "Windows"
                                             << "12"
                                             << "12";
    }
    void readString() {
        QFETCH(QByteArray, store);
        QFETCH(QString, defaultText);
        ThrowawaySettings settings;
        QVERIFY(settings.isThrowaway());
        if (!store.isNull())
            QVERIFY(settings.writeRaw(store));
        QTEST(RegReadString(kSkin, defaultText), "expected");
        QVERIFY(settings.exists());
        QTEST(settings.stored(kSkin).toString(), "storedAfter");
    }

    // What QSettings reads as a list, bytes or a typed variant is not the text the program stored.
    void readNonTextFails_data() {
        QTest::addColumn<QByteArray>("store");
        QTest::addRow("list") << QByteArray("[General]\nGUISkin=Onyx Blue, Windows\n");
        QTest::addRow("bytes") << QByteArray("[General]\nGUISkin=@ByteArray(Onyx Blue)\n");
        QTest::addRow("number") << QByteArray("[General]\nGUISkin=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n");
    }
    void readNonTextFails() {
        QFETCH(QByteArray, store);
        ThrowawaySettings settings;
        QVERIFY(settings.writeRaw(store));
        try {
            RegReadString(kSkin, QStringLiteral("Windows"));
            QFAIL("a value that is not text was read");
        } catch (const SettingsError& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Invalid data type for 'GUISkin'"));
        }
    }

    void writeString() {
        ThrowawaySettings settings;
        RegWriteString(kSkin, QStringLiteral("Windows11 Modern Dark"));
        QCOMPARE(settings.stored(kSkin).toString(), QStringLiteral("Windows11 Modern Dark"));
        RegWriteString(kSkin, QStringLiteral("onyx blue"));
        QCOMPARE(RegReadString(kSkin, QString()), QStringLiteral("onyx blue"));
    }

    void unopenableStoreReadsEmptyAndWritesNothing() {
        ThrowawaySettings settings;
        settings.makeUnopenable();
        QCOMPARE(RegReadString(kSkin, QStringLiteral("Windows")), QString());
        RegWriteString(kSkin, QStringLiteral("Onyx Blue")); // no error, nothing to see
        QVERIFY(!settings.exists());
    }

#ifndef Q_OS_WIN
    // QSettings reads its files as it opens them; a FIFO would hold the read (and the program's start) until
    // something writes into it. Such a store counts as one that cannot be opened.
    void nonRegularStoreFileReadsEmptyAndWritesNothing_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("where"); // relative to the store's folder, ORVA/
        QTest::addRow("FIFO as Kalvo.conf") << "fifo"
                                            << "Kalvo.conf";
        QTest::addRow("FIFO as the organisation's ORVA.conf") << "fifo"
                                                              << "../ORVA.conf";
        QTest::addRow("link to a FIFO") << "link to fifo"
                                        << "Kalvo.conf";
        QTest::addRow("folder as Kalvo.conf") << "folder"
                                              << "Kalvo.conf";
    }
    void nonRegularStoreFileReadsEmptyAndWritesNothing() {
        QFETCH(QString, kind);
        QFETCH(QString, where);
        ThrowawaySettings settings;
        QVERIFY(settings.isThrowaway());
        const QString store = settings.file(); // asked before the FIFO is there: QSettings would open it
        const QString folder = QFileInfo(store).path();
        QVERIFY(QDir().mkpath(folder));
        const QString path = QDir::cleanPath(folder + QLatin1Char('/') + where);
        const QString fifo =
            kind == QLatin1String("link to fifo") ? settings.dir.filePath(QStringLiteral("fifo")) : path;
        if (kind == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(path));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        if (kind == QLatin1String("link to fifo"))
            QVERIFY(QFile::link(fifo, path));

        std::atomic<bool> done{false};
        QString read = QStringLiteral("not read");
        std::thread reader([&] {
            read = RegReadString(kSkin, QStringLiteral("Windows"));
            RegWriteString(kSkin, QStringLiteral("Onyx Blue"));
            done = true;
        });
        const bool returned = QTest::qWaitFor([&] { return done.load(); }, 5000);
        if (!returned) {
            // Opening the FIFO for writing and closing it again lets the blocked read see an empty file.
            for (int i = 0; i < 100 && !done; ++i) {
                const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
                QTest::qWait(20);
            }
        }
        reader.join();
        QVERIFY2(returned, "opening the store waited on the FIFO");
        QCOMPARE(read, QString());
        QVERIFY2(!QFileInfo(store).isFile(), "a store was written");
    }
#endif

    void styleNamesInOrder() {
        QCOMPARE(StyleNames(),
                 (QStringList{"Windows", "Onyx Blue", "Windows11 Modern Light", "Windows11 Modern Dark"}));
    }

    void startup_data() {
        QTest::addColumn<QByteArray>("store");
        QTest::addColumn<QString>("applied");
        QTest::addColumn<QVariant>("storedAfter");
        QTest::addColumn<QString>("message");
        QTest::addRow("first start") << QByteArray() << "Windows" << QVariant("Windows") << "";
        QTest::addRow("empty value") << QByteArray("[General]\nGUISkin=\n") << "Windows"
                                     << QVariant("Windows") << "";
        QTest::addRow("Onyx Blue") << QByteArray("[General]\nGUISkin=Onyx Blue\n") << "Onyx Blue"
                                   << QVariant("Onyx Blue") << "";
        QTest::addRow("Windows11 Modern Light")
            << QByteArray("[General]\nGUISkin=Windows11 Modern Light\n") << "Windows11 Modern Light"
            << QVariant("Windows11 Modern Light") << "";
        // The stored name is kept as typed; the box shows and applies the style it names.
        QTest::addRow("lower case") << QByteArray("[General]\nGUISkin=onyx blue\n") << "Onyx Blue"
                                    << QVariant("onyx blue") << "";
        QTest::addRow("upper case") << QByteArray("[General]\nGUISkin=WINDOWS11 MODERN DARK\n")
                                    << "Windows11 Modern Dark" << QVariant("WINDOWS11 MODERN DARK") << "";
        QTest::addRow("no such style")
            << QByteArray("[General]\nGUISkin=Aqua\n") << "Windows" << QVariant("Aqua") << "";
        QTest::addRow("not text") << QByteArray("[General]\nGUISkin=Onyx Blue, Windows\n") << "Windows"
                                  << QVariant(QStringList{"Onyx Blue", "Windows"})
                                  << "Invalid data type for 'GUISkin'";
    }
    void startup() {
        QFETCH(QByteArray, store);
        QFETCH(QString, applied);
        QFETCH(QString, message);
        ThrowawaySettings settings;
        if (!store.isNull())
            QVERIFY(settings.writeRaw(store));
        ApplyStyle(QStringLiteral("Windows11 Modern Dark")); // something to replace
        SkinWindow w;
        ConnectSkinBox(w.box);
        {
            MessageBoxAnswerer answerer;
            SkinStartup(w.box);
            QCOMPARE(answerer.texts, message.isEmpty() ? QStringList() : QStringList{message});
        }
        QCOMPARE(w.box->count(), 4);
        QCOMPARE(w.box->currentText(), applied);
        QCOMPARE(CurrentStyleName(), applied);
        QTEST(settings.stored(kSkin), "storedAfter");
    }

    void startupWithUnopenableStore() {
        ThrowawaySettings settings;
        settings.makeUnopenable();
        SkinWindow w;
        MessageBoxAnswerer answerer;
        SkinStartup(w.box);
        QCOMPARE(answerer.texts, QStringList());
        QCOMPARE(w.box->currentText(), QStringLiteral("Windows"));
        QCOMPARE(CurrentStyleName(), QStringLiteral("Windows"));
        QVERIFY(!settings.exists());
    }

    void pickingAnEntryAppliesAndStores_data() {
        QTest::addColumn<int>("index");
        QTest::addRow("Onyx Blue") << 1;
        QTest::addRow("Windows11 Modern Light") << 2;
        QTest::addRow("Windows11 Modern Dark") << 3;
        QTest::addRow("Windows") << 0;
    }
    void pickingAnEntryAppliesAndStores() {
        QFETCH(int, index);
        ThrowawaySettings settings;
        RegWriteString(kSkin, QStringLiteral("Onyx Blue"));
        SkinWindow w;
        SkinStartup(w.box);
        ConnectSkinBox(w.box);
        QVERIFY(w.show());
        MessageBoxAnswerer answerer;
        w.pick(index);
        const QString name = StyleNames().at(index);
        QCOMPARE(CurrentStyleName(), name);
        QCOMPARE(settings.stored(kSkin).toString(), name);
        QCOMPARE(answerer.texts, QStringList());
    }

    // A name is taken only once it is complete: picked, or typed and confirmed. Typing a longer name switched
    // the program to "Windows" half way ("Windows11 ...") and stored every prefix that named a style.
    void typingTakesNothingUntilTheNameIsComplete_data() {
        QTest::addColumn<bool>("enter");
        QTest::addRow("Enter") << true;
        QTest::addRow("the focus leaves") << false;
    }
    void typingTakesNothingUntilTheNameIsComplete() {
        QFETCH(bool, enter);
        ThrowawaySettings settings;
        RegWriteString(kSkin, QStringLiteral("Onyx Blue"));
        SkinWindow w;
        SkinStartup(w.box);
        ConnectSkinBox(w.box);
        QVERIFY(w.show());
        MessageBoxAnswerer answerer;
        const QString name = QStringLiteral("Windows11 Modern Dark");
        w.box->setFocus();
        w.box->lineEdit()->selectAll();
        for (const QChar c : name) {
            QTest::keyClicks(w.box->lineEdit(), QString(c));
            QCOMPARE(CurrentStyleName(), QStringLiteral("Onyx Blue"));
            QCOMPARE(settings.stored(kSkin).toString(), QStringLiteral("Onyx Blue"));
        }
        QCOMPARE(w.box->currentText(), name);
        w.endEditing(enter);
        QTRY_COMPARE(QApplication::focusWidget(), w.other);
        QCOMPARE(CurrentStyleName(), name);
        QCOMPARE(settings.stored(kSkin).toString(), name);
        QCOMPARE(answerer.texts, QStringList());
    }

    // The mended editable box: a name in any letter case is applied when editing ends, with Enter or the
    // focus leaving; the box then shows the entry it names, which is stored, and the next start selects it.
    void namedStyleAppliesAndRoundTrips_data() {
        QTest::addColumn<QString>("entered");
        QTest::addColumn<bool>("pasted");
        QTest::addColumn<bool>("enter");
        QTest::addColumn<QString>("applied");
        QTest::addRow("typed in lower case, Enter") << "onyx blue" << false << true << "Onyx Blue";
        QTest::addRow("typed in upper case, Enter")
            << "WINDOWS11 MODERN LIGHT" << false << true << "Windows11 Modern Light";
        QTest::addRow("typed exactly, Enter")
            << "Windows11 Modern Dark" << false << true << "Windows11 Modern Dark";
        QTest::addRow("pasted in lower case, Enter") << "onyx blue" << true << true << "Onyx Blue";
        QTest::addRow("pasted in mixed case, Enter")
            << "wINDOWS11 mODERN dARK" << true << true << "Windows11 Modern Dark";
        QTest::addRow("typed in lower case, the focus leaves")
            << "onyx blue" << false << false << "Onyx Blue";
        QTest::addRow("pasted in upper case, the focus leaves")
            << "WINDOWS11 MODERN DARK" << true << false << "Windows11 Modern Dark";
    }
    void namedStyleAppliesAndRoundTrips() {
        QFETCH(QString, entered);
        QFETCH(bool, pasted);
        QFETCH(bool, enter);
        QFETCH(QString, applied);
        ThrowawaySettings settings;
        SkinWindow w;
        SkinStartup(w.box);
        ConnectSkinBox(w.box);
        QVERIFY(w.show());
        MessageBoxAnswerer answerer;
        if (pasted) {
            w.box->setFocus();
            w.box->lineEdit()->selectAll();
            w.box->lineEdit()->insert(entered);
        } else {
            w.type(entered);
        }
        // Nothing is taken before editing ends.
        QCOMPARE(CurrentStyleName(), QStringLiteral("Windows"));
        QCOMPARE(settings.stored(kSkin).toString(), QStringLiteral("Windows"));
        w.endEditing(enter);
        QTRY_COMPARE(QApplication::focusWidget(), w.other);
        QCOMPARE(answerer.texts, QStringList());
        QCOMPARE(w.box->currentText(), applied);
        QCOMPARE(CurrentStyleName(), applied);
        QCOMPARE(settings.stored(kSkin).toString(), applied);
        QCOMPARE(w.box->count(), 4); // Enter added nothing to the list

        ApplyStyle(QStringLiteral("Windows"));
        SkinWindow next;
        SkinStartup(next.box);
        QCOMPARE(next.box->currentText(), applied);
        QCOMPARE(CurrentStyleName(), applied);
    }

    // A text that names no style is reported once, when editing ends, and changes nothing.
    void unknownTypedNameReportedOnceWhenEditingEnds_data() {
        QTest::addColumn<bool>("enter");
        QTest::addRow("Enter, then the focus leaves") << true;
        QTest::addRow("the focus leaves") << false;
    }
    void unknownTypedNameReportedOnceWhenEditingEnds() {
        QFETCH(bool, enter);
        ThrowawaySettings settings;
        RegWriteString(kSkin, QStringLiteral("Windows11 Modern Light"));
        SkinWindow w;
        SkinStartup(w.box);
        ConnectSkinBox(w.box);
        QVERIFY(w.show());
        MessageBoxAnswerer answerer;
        w.type(QStringLiteral("Aqua"));
        QCOMPARE(answerer.texts, QStringList()); // nothing while typing
        if (enter)
            QTest::keyClick(w.box->lineEdit(), Qt::Key_Return);
        w.other->setFocus();
        QTRY_COMPARE(answerer.texts, QStringList{QStringLiteral("Style 'Aqua' not found")});
        QCOMPARE(answerer.icons.value(0), QMessageBox::Critical);
        QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
        w.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w.window));
        // The box taking the focus and giving it back does not report it again, nor does another end.
        w.box->setFocus();
        w.other->setFocus();
        QTest::qWait(50);
        QCOMPARE(answerer.texts.size(), 1);
        QCOMPARE(CurrentStyleName(), QStringLiteral("Windows11 Modern Light"));
        QCOMPARE(settings.stored(kSkin).toString(), QStringLiteral("Windows11 Modern Light"));
        QCOMPARE(w.box->count(), 4);

        // Another text that names no style is reported in its turn.
        w.type(QStringLiteral("Aquamarine"));
        w.other->setFocus();
        QTRY_COMPARE(answerer.texts.size(), 2);
        QCOMPARE(answerer.texts.at(1), QStringLiteral("Style 'Aquamarine' not found"));
    }

    void unknownNameThrowsAndChangesNothing() {
        ApplyStyle(QStringLiteral("Onyx Blue"));
        const QString sheet = qApp->styleSheet();
        try {
            ApplyStyle(QStringLiteral("Onyx"));
            QFAIL("an unknown style was applied");
        } catch (const StyleNotFound& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Style 'Onyx' not found"));
        }
        QVERIFY_THROWS_EXCEPTION(StyleNotFound, ApplyStyle(QString()));
        QCOMPARE(CurrentStyleName(), QStringLiteral("Onyx Blue"));
        QCOMPARE(qApp->styleSheet(), sheet);
    }

    // Every open window changes at once, message boxes included, and "Windows" brings the native look back.
    void appliesToEveryOpenWindow_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QColor>("window");
        QTest::addRow("Onyx Blue") << "Onyx Blue" << QColor("#262b33");
        QTest::addRow("Windows11 Modern Light") << "Windows11 Modern Light" << QColor("#f3f3f3");
        QTest::addRow("Windows11 Modern Dark") << "Windows11 Modern Dark" << QColor("#202020");
    }
    void appliesToEveryOpenWindow() {
        QFETCH(QString, name);
        QFETCH(QColor, window);
        QDialog dialog;
        QMessageBox box(QMessageBox::Information, QStringLiteral("Kalvo"), QStringLiteral("Besedilo"));
        dialog.show();
        box.show();
        ApplyStyle(name);
        QVERIFY(!qApp->styleSheet().isEmpty());
        QVERIFY2(!qApp->styleSheet().contains(QLatin1Char('@')),
                 "a colour of the template was left unfilled");
        for (QWidget* w : {static_cast<QWidget*>(&dialog), static_cast<QWidget*>(&box)}) {
            QCOMPARE(w->palette().color(QPalette::Window), window);
        }

        // From one compiled-in style to another, no colour of the first stays behind.
        for (const QString& next : StyleNames().mid(1)) {
            ApplyStyle(next);
            ApplyStyle(name);
        }
        for (QWidget* w : {static_cast<QWidget*>(&dialog), static_cast<QWidget*>(&box)})
            QCOMPARE(w->palette().color(QPalette::Window), window);

        ApplyStyle(QStringLiteral("windows"));
        QCOMPARE(CurrentStyleName(), QStringLiteral("Windows"));
        QCOMPARE(qApp->styleSheet(), QString());
        QCOMPARE(QApplication::style()->name(), nativeStyle);
        QList<QWidget*> all = box.findChildren<QWidget*>();
        all << &box << &dialog;
        for (QWidget* w : all) {
            QVERIFY2(w->palette().color(QPalette::Window) == nativePalette.color(QPalette::Window),
                     w->metaObject()->className());
            QCOMPARE(w->palette().color(QPalette::Text), nativePalette.color(QPalette::Text));
            QCOMPARE(w->palette().color(QPalette::ButtonText), nativePalette.color(QPalette::ButtonText));
        }
    }

    // Going from one style to another leaves nothing of the first: every widget of every open window looks as
    // it does in windows that only ever knew the second, and text keeps the windows' own size. Buttons kept
    // the dark face of "Onyx Blue" after "Windows", and text grew at every switch.
    void eachStyleAfterEachOther_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        for (const QString& from : StyleNames())
            for (const QString& to : StyleNames())
                if (from != to)
                    QTest::addRow("%s, then %s", qPrintable(from), qPrintable(to)) << from << to;
    }
    void eachStyleAfterEachOther() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        ApplyStyle(from);
        StyledWindows seen;
        QVERIFY(seen.show());
        // Back and forth once more, as a user trying the styles does.
        ApplyStyle(to);
        ApplyStyle(from);
        ApplyStyle(to);

        StyledWindows fresh;
        QVERIFY(fresh.show());
        const QList<QWidget*> mine = seen.widgets();
        const QList<QWidget*> theirs = fresh.widgets();
        QCOMPARE(mine.size(), theirs.size());
        for (qsizetype i = 0; i < mine.size(); ++i) {
            QCOMPARE(mine[i]->objectName(), theirs[i]->objectName());
            const QStringList expected = LookOf(theirs[i]);
            const QStringList actual = LookOf(mine[i]);
            for (qsizetype k = 0; k < expected.size(); ++k)
                QVERIFY2(actual.value(k) == expected[k],
                         qPrintable(QStringLiteral("%1: %2, not %3")
                                        .arg(mine[i]->objectName(), actual.value(k), expected[k])));
        }
        // The windows' own fonts hold in every style: the 11 pixels of the main window reach its memo and
        // buttons, and the About box's name stays bold.
        for (const char* name : {"memo", "label", "btChangeSPIN"})
            QCOMPARE(
                QFontInfo(seen.window.findChild<QWidget*>(QString::fromLatin1(name))->font()).pixelSize(),
                11);
        QVERIFY(QFontInfo(seen.about.findChild<QWidget*>(QStringLiteral("ProductName"))->font()).bold());
        QCOMPARE(QFontInfo(seen.about.findChild<QWidget*>(QStringLiteral("LVersion"))->font()).pixelSize(),
                 QFontInfo(QApplication::font()).pixelSize());
    }

    // The main window reached from another style is laid out and drawn as a fresh start in that style: every
    // named widget in the same place and size, every pixel the same. "Windows" after another style kept the
    // secrets' frames taller than a fresh start (13,800 pixels differed).
    void mainWindowAfterAnotherStyleAsAFreshStart_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        for (const QString& to : StyleNames())
            for (const QString& from : StyleNames())
                if (from != to)
                    QTest::addRow("%s, then %s", qPrintable(from), qPrintable(to)) << from << to;
    }
    void mainWindowAfterAnotherStyleAsAFreshStart() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        ApplyStyle(from);
        BuiltMainWindow seen;
        QVERIFY(seen.show());
        ApplyStyle(to);
        seen.settle();

        BuiltMainWindow fresh;
        QVERIFY(fresh.show());
        const QStringList expected = fresh.geometries();
        const QStringList actual = seen.geometries();
        QCOMPARE(actual.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i)
            QCOMPARE(actual[i], expected[i]);

        const QImage a = seen.picture();
        const QImage b = fresh.picture();
        QVERIFY(!a.isNull() && !b.isNull());
        QCOMPARE(a.size(), b.size());
        int differing = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                differing += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        QCOMPARE(differing, 0);
    }

    // The PIN fields mask each digit with "*" in every style, in a dialog opened in the style and in one that
    // was open when the style changed. Under the three compiled-in styles the mask was Fusion's "●".
    void pinMaskIsAnAsteriskInEveryStyle_data() {
        QTest::addColumn<QString>("name");
        for (const QString& name : StyleNames())
            QTest::newRow(qPrintable(name)) << name;
    }
    void pinMaskIsAnAsteriskInEveryStyle() {
        QFETCH(QString, name);
        QWidget parent;
        TfrPIN opened(&parent);
        opened.SetAkcijaPIN(7);
        opened.show();
        QVERIFY(QTest::qWaitForWindowExposed(&opened));
        ApplyStyle(name);
        TfrPIN fresh(&parent);
        fresh.SetAkcijaPIN(7);
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        for (TfrPIN* dialog : {&opened, &fresh}) {
            const QList<QLineEdit*> edits = dialog->findChildren<QLineEdit*>();
            QCOMPARE(edits.size(), 3);
            for (QLineEdit* edit : edits) {
                QCOMPARE(edit->echoMode(), QLineEdit::Password);
                edit->setText(QStringLiteral("1234"));
                QVERIFY2(edit->displayText() == QStringLiteral("****"),
                         qPrintable(edit->objectName() + QStringLiteral(": ") + edit->displayText()));
                // As drawn: the style is asked for the mask each time the field is painted.
                QStyleOptionFrame option;
                option.initFrom(edit);
                QCOMPARE(
                    QChar(edit->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, &option, edit)),
                    QLatin1Char('*'));
            }
        }
    }

    // Readable: text on every surface at least 7:1 (WCAG AAA), the accent with its text at least 4.5:1
    // (AA), disabled text still at least 3:1.
    void contrast_data() {
        QTest::addColumn<QString>("name");
        for (const QString& name : StyleNames().mid(1))
            QTest::newRow(qPrintable(name)) << name;
    }
    void contrast() {
        QFETCH(QString, name);
        ApplyStyle(name);
        const QPalette p = QApplication::palette();
        const struct {
            QPalette::ColorRole fore, back;
            double minimum;
        } pairs[] = {
            {QPalette::WindowText, QPalette::Window, 7.0},
            {QPalette::Text, QPalette::Base, 7.0},
            {QPalette::Text, QPalette::AlternateBase, 7.0},
            {QPalette::ButtonText, QPalette::Button, 7.0},
            {QPalette::ToolTipText, QPalette::ToolTipBase, 7.0},
            {QPalette::HighlightedText, QPalette::Highlight, 4.5},
            {QPalette::Link, QPalette::Window, 4.5},
            {QPalette::Link, QPalette::Base, 4.5},
        };
        for (const auto& pair : pairs) {
            const double ratio = Contrast(p.color(pair.fore), p.color(pair.back));
            QVERIFY2(
                ratio >= pair.minimum,
                qPrintable(QStringLiteral("roles %1 on %2: %3").arg(pair.fore).arg(pair.back).arg(ratio)));
        }
        const double disabled =
            Contrast(p.color(QPalette::Disabled, QPalette::WindowText), p.color(QPalette::Window));
        QVERIFY2(disabled >= 3.0, qPrintable(QString::number(disabled)));
    }
};

QTEST_MAIN(SkinTest)
#include "skin_test.moc"
