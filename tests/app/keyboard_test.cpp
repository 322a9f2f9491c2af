// Qt Test of TForm1 from the keyboard, over the fakes: where the window starts, that Space there does not end
// it, the memo's menu from Shift+F10, a window that goes no smaller than shows every control whole, and what
// a screen reader is given of the style box and of the descriptions (through QAccessible, as a reader asks).
#include "window_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace kalvo::test;

class TestKeyboard : public WindowTest {
    Q_OBJECT

    // Its tests look at the card's commands themselves where they matter (f5ReadsTheCardAgain).
    bool ChecksUnexpectedCommands() const override { return false; }

private slots:
    // The first focus is the first memo, drawn as focused; no tool-bar button takes the focus, so the red
    // "Izhod" is neither where the window starts nor what Space presses.
    void theWindowStartsInTheFirstMemoAndSpaceEndsNothing() {
        WindowFixture f(*script_);
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        QTRY_COMPARE(QApplication::focusWidget(), f.child<QWidget>("meEntry"));
        for (QToolButton* button : f.window->findChildren<QToolButton*>())
            if (button->parentWidget() != nullptr && button->parentWidget()->objectName() == "ToolBar2")
                QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        bool ended = false;
        const QObject listening; // the connection ends with the test
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, &listening, [&ended] { ended = true; });
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QTest::qWait(100);
        QVERIFY(f.window->isVisible());
        QVERIFY(!ended);
    }

    void shiftF10OpensTheMemosMenu() {
        WindowFixture f(*script_);
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        QVERIFY(f.insert());
        QWidget* memo = f.child<QWidget>("meEntry");
        memo->setFocus();
        QStringList entries;
        QTimer::singleShot(100, this, [&entries] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* action : menu->actions())
                    entries << action->text();
                menu->close();
            }
        });
        QTest::keyClick(memo, Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(!entries.isEmpty());
        QVERIFY(entries.contains(QStringLiteral("Podrobnosti potrdila ...")));
    }

    // F5 ("Preberi znova") reads the card in the reader again without taking it out: the module's tokens and
    // the card's PIN records once more.
    void f5ReadsTheCardAgain() {
        WindowFixture f(*script_);
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        QVERIFY(f.insert());
        script_->Calls.clear();
        ScriptPinRecords(PinRecords{{{"02"}, {"0A"}, {"03", "01"}, {"03"}}});
        QTest::keyClick(f.window.get(), Qt::Key_F5);
        QTRY_COMPARE(f.text("lblPin1"), QStringLiteral("Preostali poizkusi: 2"));
        QCOMPARE(fakepcsc::PendingApdus(kReader), 0u);
        QVERIFY(!script_->CallsOf("C_GetSlotList").empty());
        QVERIFY(f.memo("meEntry").contains(QStringLiteral("Ana Novak")));
    }

    // At its smallest, every PIN button shows whole, inside its box and the window.
    void theSmallestWindowShowsEveryButtonWhole() {
        WindowFixture f(*script_);
        QVERIFY(f.insert());
        f.window->resize(800, 600);
        QTest::qWait(50);
        QVERIFY(f.window->width() >= f.window->minimumWidth());
        for (const char* name : {"btPreveriPIN", "btChangePIN", "btOdkleniPIN", "btPreveriSPIN",
                                 "btChangeSPIN", "btAktivirajSPIN"}) {
            auto* button = f.child<QPushButton>(name);
            QVERIFY2(button->isVisible(), name);
            QVERIFY2(button->width() >= button->minimumSizeHint().width(), name);
            const QRect inWindow(button->mapTo(f.window.get(), QPoint(0, 0)), button->size());
            QVERIFY2(f.window->rect().contains(inWindow), name);
            const QWidget* box = button->parentWidget();
            QVERIFY2(box->rect().contains(button->geometry()), name);
        }
    }

    // The style box says what it chooses: its label is tied to it (Qt names a combo box by its value on Linux
    // and leaves the rest to the label), its own name is for Windows' readers, and the style is its value.
    void theStyleBoxIsLabelledAndReadsTheStyleAsItsValue() {
        WindowFixture f(*script_);
        auto* box = f.child<QComboBox>("cbSkin");
        auto* label = f.child<QLabel>("lbSkin");
        QVERIFY(box != nullptr && label != nullptr);
        QTRY_VERIFY(box->isVisible());
        QCOMPARE(label->text(), QStringLiteral("Slog okna:"));
        QCOMPARE(label->buddy(), box);
        QVERIFY(label->isVisible());
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(box);
        QVERIFY(iface != nullptr);
        QCOMPARE(iface->role(), QAccessible::ComboBox);
        QStringList labels;
        for (const auto& [other, relation] : iface->relations(QAccessible::Label))
            labels << other->text(QAccessible::Name);
        QCOMPARE(labels, QStringList{QStringLiteral("Slog okna")});
        QVERIFY(!box->currentText().isEmpty());
        QCOMPARE(iface->text(QAccessible::Value), box->currentText());
        QCOMPARE(box->accessibleName(), QStringLiteral("Slog okna"));
#ifdef Q_OS_WIN
        // Windows' readers take the box's own name, and the style as its value.
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Slog okna"));
#endif
        // The field typed into, a part of the box of its own.
        QVERIFY(box->lineEdit() != nullptr);
        QCOMPARE(QAccessible::queryAccessibleInterface(box->lineEdit())->text(QAccessible::Name),
                 QStringLiteral("Slog okna"));
    }

    // A description only a screen reader hears says more than the name: Qt gives a control without one its
    // tool tip, and the tool-bar buttons' and the notice's close button's tool tips are their names. Hidden
    // controls count too (the issuer notice).
    void noDescriptionRepeatsTheName() {
        WindowFixture f(*script_);
        QVERIFY(f.insert());
        int described = 0;
        for (QWidget* widget : f.window->findChildren<QWidget*>()) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
            if (iface == nullptr)
                continue;
            const QString description = iface->text(QAccessible::Description);
            if (description.isEmpty())
                continue;
            ++described;
            QVERIFY2(description != iface->text(QAccessible::Name),
                     qPrintable(widget->objectName() + QStringLiteral(": ") + description));
        }
        QVERIFY(described > 0);
        for (const char* name : {"ToolButton2", "tbOrvaCert", "tbCertDetails", "btCloseNotice"}) {
            auto* button = f.child<QToolButton>(name);
            QVERIFY2(button != nullptr, name);
            QVERIFY2(!button->toolTip().isEmpty(), name); // the hint a sighted user sees stays
            QVERIFY2(!button->accessibleDescription().isEmpty(), name);
        }
    }
};

QTEST_MAIN(TestKeyboard)
#include "keyboard_test.moc"
