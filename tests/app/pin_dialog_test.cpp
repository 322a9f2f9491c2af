// Qt Test of TfrPIN: configuration by action, digit-only limited edits, the minimum check, cancelling, reveal
// buttons.
#include "pin_dialog.h"
#include "services_support.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using kalvo::TfrPIN;

namespace {

// QLineEdit's documented default limit, i.e. "no maximum length".
constexpr int kNoMaxLength = 32767;

// Answers, from a timer, every message box that opens while it lives, and keeps what each said.
class MessageBoxAnswerer : public QObject {
public:
    MessageBoxAnswerer() {
        connect(&timer_, &QTimer::timeout, this, &MessageBoxAnswerer::Answer);
        timer_.start(5);
    }
    QStringList texts;
    QList<QMessageBox::Icon> icons;
    QList<QMessageBox::StandardButtons> buttons;

private:
    void Answer() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        texts << box->text();
        icons << box->icon();
        buttons << box->standardButtons();
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            ok->click();
        } else {
            box->reject();
        }
    }
    QTimer timer_;
};

// A dialog over a stand-in main window, as the program creates it for one operation.
class Fixture {
public:
    explicit Fixture(int akcija) : dialog(new TfrPIN(&parent)) {
        parent.setGeometry(100, 100, 640, 480);
        dialog->SetAkcijaPIN(akcija);
    }
    [[nodiscard]] bool show() {
        dialog->show();
        return QTest::qWaitForWindowExposed(dialog) && QTest::qWaitForWindowActive(dialog);
    }
    template <class T> T* child(const char* name) const {
        return dialog->findChild<T*>(QString::fromLatin1(name));
    }
    QLineEdit* ed1() const { return child<QLineEdit>("edPIN1"); }
    QLineEdit* ed2() const { return child<QLineEdit>("edPIN2"); }

    QWidget parent;
    QPointer<TfrPIN> dialog;
};

QImage PictureOf(const QIcon& icon) {
    return icon.pixmap(QSize(16, 16)).toImage();
}
QImage GoodPincode() {
    return PictureOf(QIcon(QStringLiteral(":/images/Good Pincode_96px")));
}
QImage PinCode() {
    return PictureOf(QIcon(QStringLiteral(":/images/Pin Code_96px")));
}

} // namespace

class TestPinDialog : public QObject {
    Q_OBJECT

private:
    // The action table, shared by the tests that walk it; the unknown actions configure nothing.
    static void addActionTable() {
        QTest::addColumn<int>("akcija");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("label1");
        QTest::addColumn<int>("max1");
        QTest::addColumn<int>("min1");
        QTest::addColumn<bool>("twoFields");
        QTest::addColumn<QString>("label2");
        QTest::addColumn<int>("max2");
        QTest::addColumn<int>("min2");
        const auto row = [](int akcija, const char* caption, const char* label1, int max1, int min1,
                            const char* label2 = nullptr, int max2 = 0, int min2 = 0) {
            QTest::addRow("%d %s", akcija, caption)
                << akcija << QString::fromUtf8(caption) << QString::fromUtf8(label1) << max1 << min1
                << (label2 != nullptr) << QString::fromUtf8(label2 ? label2 : "") << max2 << min2;
        };
        row(0, "Preveri PIN", "PIN", 8, 4);
        row(1, "Preveri PUK", "PUK", 8, 8);
        row(2, "Preveri podpisni PIN", "SPIN", 6, 6);
        row(3, "Preveri transportni PIN", "TPIN", 8, 8);
        row(4, "Spremeni PIN", "PIN", 8, 4, "Novi PIN", 8, 4);
        row(5, "Spremeni podpisni PIN", "SPIN", 6, 6, "Novi SPIN", 6, 6);
        row(6, "Odkleni PIN", "PUK", 8, 8, "PIN", 8, 4);
        row(7, "Aktiviraj SPIN", "TPIN", 8, 8, "SPIN", 6, 6);
        row(8, "Vpiši podpisni PIN", "SPIN", 6, 6);
        row(13, "Spremeni PUK", "PUK", 8, 8, "Novi PUK", 8, 8);
        for (int unknown : {-1, 9, 12, 14}) {
            row(unknown, "Vnos PIN", "PIN", kNoMaxLength, 0);
        }
    }

private slots:
    void initTestCase() { kalvo::test::QuietOffscreenPluginWarnings(); }

    void imagesAreResources() {
        // The pictures live in the static library's resources; a consumer that does not pull
        // them in gets null icons and blank buttons.
        QVERIFY(!GoodPincode().isNull());
        QVERIFY(!PinCode().isNull());
        QVERIFY(GoodPincode() != PinCode());
    }

    void designLayout() {
        Fixture f(7);
        QVERIFY(f.show());
        QCOMPARE(f.dialog->objectName(), QStringLiteral("frPIN"));
        for (const char* name : {"lbPIN1", "lbPIN2"}) {
            QVERIFY2(f.child<QLabel>(name) != nullptr, name);
        }
        for (const char* name : {"btPIN1", "btPIN2"}) {
            auto* button = f.child<QToolButton>(name);
            QVERIFY2(button != nullptr, name);
            QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        }
        QVERIFY(f.child<QWidget>("Panel1") != nullptr);
        auto* potrdi = f.child<QPushButton>("btPotrdi");
        auto* prekini = f.child<QPushButton>("btPrekini");
        QVERIFY(potrdi && prekini);
        QCOMPARE(potrdi->text(), QStringLiteral("Potrdi"));
        QCOMPARE(prekini->text(), QStringLiteral("Prekini"));
        QVERIFY(potrdi->isDefault());
        QCOMPARE(f.dialog->size(), QSize(238, 113));

        const Qt::WindowFlags flags = f.dialog->windowFlags();
        for (Qt::WindowType icon :
             {Qt::WindowCloseButtonHint, Qt::WindowContextHelpButtonHint, Qt::WindowMinimizeButtonHint,
              Qt::WindowMaximizeButtonHint, Qt::WindowSystemMenuHint}) {
            QVERIFY2(!flags.testFlag(icon), "the dialog shows no border icons");
        }
        QVERIFY(f.dialog->isModal());

        const QPoint offset = f.dialog->frameGeometry().center() - f.parent.frameGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 2, "centred on the main window");

        // Keyboard order: the first field, then the second.
        QCOMPARE(f.dialog->focusWidget(), f.ed1());
        QTest::keyClick(f.ed1(), Qt::Key_Tab);
        QCOMPARE(f.dialog->focusWidget(), f.ed2());
    }

    void configuresAction_data() { addActionTable(); }
    void configuresAction() {
        QFETCH(int, akcija);
        QFETCH(QString, caption);
        QFETCH(QString, label1);
        QFETCH(int, max1);
        QFETCH(int, min1);
        QFETCH(bool, twoFields);
        QFETCH(QString, label2);
        QFETCH(int, max2);
        QFETCH(int, min2);

        Fixture f(akcija);
        QVERIFY(f.show());
        QCOMPARE(f.dialog->windowTitle(), caption);
        QCOMPARE(f.child<QLabel>("lbPIN1")->text(), label1);
        QCOMPARE(f.ed1()->maxLength(), max1);
        QCOMPARE(f.dialog->edPIN1_MinLength(), min1);
        QVERIFY(f.ed1()->isVisible());
        QVERIFY(f.child<QToolButton>("btPIN1")->isVisible());
        QCOMPARE(f.child<QLabel>("lbPIN2")->isVisible(), twoFields);
        QCOMPARE(f.ed2()->isVisible(), twoFields);
        QCOMPARE(f.child<QToolButton>("btPIN2")->isVisible(), twoFields);
        if (twoFields) {
            QCOMPARE(f.child<QLabel>("lbPIN2")->text(), label2);
            QCOMPARE(f.ed2()->maxLength(), max2);
            QCOMPARE(f.dialog->edPIN2_MinLength(), min2);
        }
        QVERIFY(!f.dialog->Pin1OK());
        QVERIFY(!f.dialog->Pin2OK());
        QCOMPARE(f.dialog->focusWidget(), f.ed1());
        QCOMPARE(QApplication::focusWidget(), f.ed1());
    }

    void accessibleNamesFollowLabels_data() { addActionTable(); }
    void accessibleNamesFollowLabels() {
        QFETCH(int, akcija);
        QFETCH(QString, label1);
        QFETCH(bool, twoFields);
        QFETCH(QString, label2);

        Fixture f(akcija);
        QVERIFY(f.show());
        // Read through the accessibility interfaces, as a screen reader does.
        const auto name = [](QWidget* widget) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
            return iface != nullptr ? iface->text(QAccessible::Name) : QString();
        };
        QCOMPARE(name(f.ed1()), label1);
        QCOMPARE(name(f.child<QToolButton>("btPIN1")), QStringLiteral("Pokaži ") + label1);
        QCOMPARE(f.child<QLabel>("lbPIN1")->buddy(), f.ed1());
        if (twoFields) {
            QCOMPARE(name(f.ed2()), label2);
            QCOMPARE(name(f.child<QToolButton>("btPIN2")), QStringLiteral("Pokaži ") + label2);
            QCOMPARE(f.child<QLabel>("lbPIN2")->buddy(), f.ed2());
        }
        QCOMPARE(name(f.child<QPushButton>("btPotrdi")), QStringLiteral("Potrdi"));
        QCOMPARE(name(f.child<QPushButton>("btPrekini")), QStringLiteral("Prekini"));
        QVERIFY(!f.ed1()->accessibleDescription().isEmpty());
    }

    void typingStopsAtMaximum_data() { addActionTable(); }
    void typingStopsAtMaximum() {
        QFETCH(int, akcija);
        QFETCH(int, max1);
        QFETCH(bool, twoFields);
        QFETCH(int, max2);
        Fixture f(akcija);
        QVERIFY(f.show());
        // Ten digits: one past the largest maximum; the unknown actions, without one, keep all ten.
        const QString digits = QStringLiteral("1234567890");
        QTest::keyClicks(f.ed1(), digits);
        QCOMPARE(f.ed1()->text(), digits.left(max1));
        if (twoFields) {
            QTest::keyClicks(f.ed2(), digits);
            QCOMPARE(f.ed2()->text(), digits.left(max2));
        }
    }

    void onlyDigitsAreTaken_data() {
        QTest::addColumn<int>("akcija");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("after");
        QTest::addRow("paste longer than the maximum is cut") << 0 << ""
                                                              << "123456789012"
                                                              << "12345678";
        QTest::addRow("paste after typed digits is cut") << 2 << "12"
                                                         << "3456789"
                                                         << "123456";
        QTest::addRow("paste with letters is refused") << 0 << "12"
                                                       << "34ab"
                                                       << "12";
        QTest::addRow("paste with a blank is refused") << 0 << ""
                                                       << "1234 5678"
                                                       << "";
        QTest::addRow("paste of other-script digits is refused") << 0 << ""
                                                                 << "١٢٣٤"
                                                                 << "";
        QTest::addRow("paste of full-width digits is refused") << 0 << ""
                                                               << "１２３４"
                                                               << "";
        QTest::addRow("paste of digits is taken") << 7 << ""
                                                  << "00012345"
                                                  << "00012345";
    }
    void onlyDigitsAreTaken() {
        QFETCH(int, akcija);
        QFETCH(QString, before);
        QFETCH(QString, pasted);
        QFETCH(QString, after);
        Fixture f(akcija);
        QVERIFY(f.show());
        QTest::keyClicks(f.ed1(), before);
        QGuiApplication::clipboard()->setText(pasted);
        QTest::keyClick(f.ed1(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(f.ed1()->text(), after);
    }

    void typedLettersAreRefused() {
        Fixture f(4);
        QVERIFY(f.show());
        QTest::keyClicks(f.ed1(), QStringLiteral("1a2-b3 +4"));
        QTest::keyClicks(f.ed2(), QStringLiteral("x9y8z7.6"));
        // Keys whose text is not ASCII: a letter and a digit of another script.
        for (const QString& text : {QStringLiteral("č"), QStringLiteral("٣")}) {
            QTest::sendKeyEvent(QTest::Click, f.ed1(), Qt::Key_unknown, text, Qt::NoModifier);
        }
        QCOMPARE(f.ed1()->text(), QStringLiteral("1234"));
        QCOMPARE(f.ed2()->text(), QStringLiteral("9876"));
    }

    void minimumCheckOnOK_data() {
        QTest::addColumn<int>("akcija");
        QTest::addColumn<QString>("pin1");
        QTest::addColumn<QString>("pin2");
        QTest::addColumn<QString>("message"); // empty: the dialog closes with OK
        QTest::addColumn<QString>("focused");
        QTest::addRow("0: 3-digit PIN") << 0 << "123"
                                        << ""
                                        << "Najkrajša dovoljena dolžina PIN je 4 !"
                                        << "edPIN1";
        QTest::addRow("0: empty PIN") << 0 << ""
                                      << ""
                                      << "Najkrajša dovoljena dolžina PIN je 4 !"
                                      << "edPIN1";
        QTest::addRow("0: 4-digit PIN") << 0 << "1234"
                                        << ""
                                        << ""
                                        << "";
        QTest::addRow("2: 5-digit SPIN") << 2 << "12345"
                                         << ""
                                         << "Najkrajša dovoljena dolžina SPIN je 6 !"
                                         << "edPIN1";
        QTest::addRow("6: 7-digit PUK") << 6 << "1234567"
                                        << "1234"
                                        << "Najkrajša dovoljena dolžina PUK je 8 !"
                                        << "edPIN1";
        QTest::addRow("6: full PUK, 3-digit PIN") << 6 << "12345678"
                                                  << "123"
                                                  << "Najkrajša dovoljena dolžina PIN je 4 !"
                                                  << "edPIN2";
        QTest::addRow("6: both short, first field first") << 6 << "1"
                                                          << "1"
                                                          << "Najkrajša dovoljena dolžina PUK je 8 !"
                                                          << "edPIN1";
        QTest::addRow("6: full PUK, 4-digit PIN") << 6 << "12345678"
                                                  << "1234"
                                                  << ""
                                                  << "";
        QTest::addRow("7: full TPIN, 5-digit SPIN") << 7 << "12345678"
                                                    << "12345"
                                                    << "Najkrajša dovoljena dolžina SPIN je 6 !"
                                                    << "edPIN2";
        QTest::addRow("7: full TPIN and SPIN") << 7 << "12345678"
                                               << "123456"
                                               << ""
                                               << "";
        QTest::addRow("5: short new SPIN") << 5 << "123456"
                                           << "1"
                                           << "Najkrajša dovoljena dolžina Novi SPIN je 6 !"
                                           << "edPIN2";
        QTest::addRow("13: short new PUK") << 13 << "12345678"
                                           << "1234567"
                                           << "Najkrajša dovoljena dolžina Novi PUK je 8 !"
                                           << "edPIN2";
        QTest::addRow("unknown action: empty is enough") << 9 << ""
                                                         << ""
                                                         << ""
                                                         << "";
    }
    void minimumCheckOnOK() {
        QFETCH(int, akcija);
        QFETCH(QString, pin1);
        QFETCH(QString, pin2);
        QFETCH(QString, message);
        QFETCH(QString, focused);
        Fixture f(akcija);
        QVERIFY(f.show());
        QTest::keyClicks(f.ed1(), pin1);
        if (f.ed2()->isVisible()) {
            QTest::keyClicks(f.ed2(), pin2);
        }
        MessageBoxAnswerer answerer;
        QTest::mouseClick(f.child<QPushButton>("btPotrdi"), Qt::LeftButton);

        if (message.isEmpty()) {
            QVERIFY(answerer.texts.isEmpty());
            QVERIFY(!f.dialog->isVisible());
            QCOMPARE(f.dialog->result(), int(QDialog::Accepted));
            return;
        }
        QCOMPARE(answerer.texts, QStringList{message});
        QCOMPARE(answerer.icons.value(0), QMessageBox::Critical);
        QCOMPARE(answerer.buttons.value(0), QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(f.dialog->isVisible());
        QCOMPARE(f.dialog->focusWidget()->objectName(), focused);
        // What was typed stays, so the user only has to complete it.
        QCOMPARE(f.ed1()->text(), pin1);
    }

    void hiddenSecondFieldIsIgnored_data() {
        QTest::addColumn<int>("edPIN2_MinLength");
        QTest::addRow("left over from a two-field action") << -1;
        QTest::addRow("set beyond any length") << 99;
    }
    void hiddenSecondFieldIsIgnored() {
        QFETCH(int, edPIN2_MinLength);
        Fixture f(6);
        QVERIFY(f.show());
        f.dialog->reject();
        QCOMPARE(f.dialog->edPIN2_MinLength(), 4);
        if (edPIN2_MinLength >= 0) {
            f.dialog->SetedPIN2_MinLength(edPIN2_MinLength);
        }
        f.dialog->SetAkcijaPIN(0);
        QVERIFY(f.show());
        QVERIFY(!f.ed2()->isVisible());
        QTest::keyClicks(f.ed1(), QStringLiteral("1234"));
        MessageBoxAnswerer answerer;
        QTest::mouseClick(f.child<QPushButton>("btPotrdi"), Qt::LeftButton);
        QVERIFY(answerer.texts.isEmpty());
        QCOMPARE(f.dialog->result(), int(QDialog::Accepted));
        auto pins = f.dialog->TakePins();
        QVERIFY(pins.has_value());
        QVERIFY(pins->Pin2.Empty());
    }

    void cancelNeverChecks_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("typed");
        QTest::addRow("Prekini, empty fields") << "Prekini"
                                               << "";
        QTest::addRow("Esc, empty fields") << "Esc"
                                           << "";
        QTest::addRow("window closed, empty fields") << "close"
                                                     << "";
        QTest::addRow("Prekini, short PIN typed") << "Prekini"
                                                  << "12";
        QTest::addRow("Esc, full PIN typed") << "Esc"
                                             << "12345678";
    }
    void cancelNeverChecks() {
        QFETCH(QString, how);
        QFETCH(QString, typed);
        Fixture f(7);
        MessageBoxAnswerer answerer;
        QTimer::singleShot(0, f.dialog, [&] {
            QTest::keyClicks(f.ed1(), typed);
            if (how == QLatin1String("Prekini")) {
                QTest::mouseClick(f.child<QPushButton>("btPrekini"), Qt::LeftButton);
            } else if (how == QLatin1String("Esc")) {
                QTest::keyClick(f.ed1(), Qt::Key_Escape);
            } else {
                f.dialog->close();
            }
        });
        QCOMPARE(f.dialog->exec(), int(QDialog::Rejected));
        QVERIFY(answerer.texts.isEmpty());
        QVERIFY(!f.dialog->TakePins().has_value());
        QVERIFY(f.ed1()->text().isEmpty());
    }

    void enterConfirms() {
        Fixture f(0);
        MessageBoxAnswerer answerer;
        QTimer::singleShot(0, f.dialog, [&] {
            QTest::keyClicks(f.ed1(), QStringLiteral("4321"));
            QTest::keyClick(f.ed1(), Qt::Key_Return);
        });
        QCOMPARE(f.dialog->exec(), int(QDialog::Accepted));
        QVERIFY(answerer.texts.isEmpty());
        auto pins = f.dialog->TakePins();
        QVERIFY(pins.has_value());
        QCOMPARE(pins->Pin1.View(), std::string_view("4321"));
    }

    void pinsLeaveOnlyThroughAccessor() {
        Fixture f(7);
        QVERIFY(f.show());
        QTest::keyClicks(f.ed1(), QStringLiteral("12345678"));
        QTest::keyClicks(f.ed2(), QStringLiteral("654321"));
        // Shares the edit's own buffer (implicit sharing), so it shows whether that buffer is wiped.
        const QString sharedWithEdit = f.ed1()->text();
        QTest::mouseClick(f.child<QPushButton>("btPotrdi"), Qt::LeftButton);
        QCOMPARE(f.dialog->result(), int(QDialog::Accepted));

        QVERIFY(f.ed1()->text().isEmpty());
        QVERIFY(f.ed2()->text().isEmpty());
        QVERIFY2(!sharedWithEdit.contains(QStringLiteral("12345678")),
                 "the edit's buffer still holds the PIN");
        // Undo is offered again once the field is revealed, so no typed digit may stay in its history.
        f.ed1()->setEchoMode(QLineEdit::Normal);
        f.ed1()->undo();
        QVERIFY(f.ed1()->text().isEmpty());

        auto pins = f.dialog->TakePins();
        QVERIFY(pins.has_value());
        QCOMPARE(pins->Pin1.View(), std::string_view("12345678"));
        QCOMPARE(pins->Pin2.View(), std::string_view("654321"));
        QVERIFY2(!f.dialog->TakePins().has_value(), "handed out once only");
    }

    void eachShowingStartsEmpty() {
        Fixture f(4);
        QVERIFY(f.show());
        QTest::keyClicks(f.ed1(), QStringLiteral("1234"));
        {
            MessageBoxAnswerer answerer;
            QTest::mouseClick(f.child<QPushButton>("btPotrdi"), Qt::LeftButton);
            QCOMPARE(answerer.texts.size(), 1); // refused: the new PIN is missing
        }
        f.dialog->reject();
        f.ed1()->setText(QStringLiteral("9999"));
        f.ed2()->setText(QStringLiteral("8888"));
        QVERIFY(f.show());
        QVERIFY(f.ed1()->text().isEmpty());
        QVERIFY(f.ed2()->text().isEmpty());
        QCOMPARE(f.dialog->focusWidget(), f.ed1());
    }

    void holdingRevealsOnlyItsField_data() {
        QTest::addColumn<QString>("button");
        QTest::addRow("btPIN1") << "btPIN1";
        QTest::addRow("btPIN2") << "btPIN2";
    }
    void holdingRevealsOnlyItsField() {
        QFETCH(QString, button);
        Fixture f(7);
        QVERIFY(f.show());
        QTest::keyClicks(f.ed1(), QStringLiteral("12345678"));
        QTest::keyClicks(f.ed2(), QStringLiteral("654321"));
        const QString masked1 = QStringLiteral("********");
        const QString masked2 = QStringLiteral("******");
        QCOMPARE(f.ed1()->displayText(), masked1);
        QCOMPARE(f.ed2()->displayText(), masked2);

        auto* held = f.child<QToolButton>(button.toLatin1().constData());
        const bool first = button == QLatin1String("btPIN1");
        QCOMPARE(PictureOf(held->icon()), GoodPincode());
        QTest::mousePress(held, Qt::LeftButton);
        QCOMPARE(f.ed1()->displayText(), first ? QStringLiteral("12345678") : masked1);
        QCOMPARE(f.ed2()->displayText(), first ? masked2 : QStringLiteral("654321"));
        QCOMPARE(PictureOf(held->icon()), PinCode());
        QTest::mouseRelease(held, Qt::LeftButton);
        QCOMPARE(f.ed1()->displayText(), masked1);
        QCOMPARE(f.ed2()->displayText(), masked2);
        QCOMPARE(PictureOf(held->icon()), GoodPincode());
    }

    void closingWhileHeldMasksAgain() {
        Fixture f(0);
        QVERIFY(f.show());
        QTest::keyClicks(f.ed1(), QStringLiteral("1234"));
        QTest::mousePress(f.child<QToolButton>("btPIN1"), Qt::LeftButton);
        QTest::keyClick(f.ed1(), Qt::Key_Return);
        QCOMPARE(f.dialog->result(), int(QDialog::Accepted));
        QCOMPARE(f.ed1()->echoMode(), QLineEdit::Password);
        QCOMPARE(PictureOf(f.child<QToolButton>("btPIN1")->icon()), GoodPincode());
    }
};

QTEST_MAIN(TestPinDialog)
#include "pin_dialog_test.moc"
