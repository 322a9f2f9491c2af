// Qt Test of TfrPIN: configuration by action, digit-only limited edits, the minimum and repeat checks,
// cancelling, reveal buttons.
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
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using kalvo::TfrPIN;
using kalvo::test::MessageBoxAnswerer;

namespace {

// QLineEdit's documented default limit, i.e. "no maximum length".
constexpr int kNoMaxLength = 32767;

// A dialog over a stand-in main window, as the program creates it for one operation.
class Fixture {
public:
    // The member order matters here: parent is declared before dialog, so it is already
    // constructed when its address goes to TfrPIN. The geometry is set by hand because this parent
    // is not shown by the fixture, and designLayout measures the dialog's centring against it. The
    // action is set before the first show(), so a test that needs another action sets it again
    // while the dialog is hidden.
    explicit Fixture(int akcija) : dialog(new TfrPIN(&parent)) {
        parent.setGeometry(100, 100, 640, 480);
        dialog->SetAkcijaPIN(akcija);
    }
    // Waits for exposure and then for activation, because the tests that send keys or read the
    // focus need an active window. Either wait gives false when it times out, so callers wrap this
    // in QVERIFY to stop there instead of failing later on a wrong focus or an invisible widget.
    [[nodiscard]] bool show() {
        dialog->show();
        return QTest::qWaitForWindowExposed(dialog) && QTest::qWaitForWindowActive(dialog);
    }
    // Searches the dialog's whole object tree by object name and type, and gives null when either
    // does not match. The object names are therefore part of what these tests require of the
    // dialog: renaming a widget there breaks the lookups here at run time, not at build time.
    template <class T> T* child(const char* name) const {
        return dialog->findChild<T*>(QString::fromLatin1(name));
    }
    QLineEdit* ed1() const { return child<QLineEdit>("edPIN1"); }
    QLineEdit* ed2() const { return child<QLineEdit>("edPIN2"); }
    QLineEdit* again() const { return child<QLineEdit>("edPIN2Repeat"); }

    // Keep this above dialog: members are constructed in the order of their declaration, and the
    // dialog's constructor takes the address of this widget.
    QWidget parent;
    // A QPointer does not own the dialog; it becomes null if the dialog is deleted, so a deletion
    // while closing would not leave a dangling address here.
    QPointer<TfrPIN> dialog;
};

// QIcon has no comparison of its own, so icons are drawn at one fixed size and compared pixel by
// pixel as images. An icon whose file is not found draws a null image, which is what
// imagesAreResources looks for.
QImage PictureOf(const QIcon& icon) {
    return icon.pixmap(QSize(16, 16)).toImage();
}
// The picture a reveal button carries at rest, with its field masked. It is built anew from the
// resource path at each call, so the tests compare with the resource itself and not with an icon
// taken from the dialog.
QImage GoodPincode() {
    return PictureOf(QIcon(QStringLiteral(":/images/Good Pincode_96px")));
}
// The picture a reveal button carries while it is held down and its field can be read.
QImage PinCode() {
    return PictureOf(QIcon(QStringLiteral(":/images/Pin Code_96px")));
}

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data first supplies the
// rows for the slot it is named after. The tests build their own Fixture, so no dialog state
// passes from one row to the next. The clipboard is shared by the whole process, so the paste
// tests set it just before they paste. A failed QVERIFY or QCOMPARE returns from the function it
// stands in, which matters inside lambdas.
class TestPinDialog : public QObject {
    Q_OBJECT

private:
    // The action table, shared by the tests that walk it; the unknown actions configure nothing.
    static void addActionTable() {
        // The columns must stay in the order and of the types in which the row lambda streams its
        // values, since Qt Test checks both when the rows are filled. A test fetches just the
        // columns it needs, by name.
        QTest::addColumn<int>("akcija");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("label1");
        QTest::addColumn<int>("max1");
        QTest::addColumn<int>("min1");
        QTest::addColumn<bool>("twoFields");
        QTest::addColumn<QString>("label2");
        QTest::addColumn<int>("max2");
        QTest::addColumn<int>("min2");
        // A row without label2 describes a one-field action: twoFields is derived from that
        // pointer. Action 0, for instance, gives twoFields false, an empty label2 and zeros for
        // max2 and min2, and the tests do not compare those three when twoFields is false. The
        // texts are read as UTF-8 because some captions hold letters outside ASCII.
        const auto row = [](int akcija, const char* caption, const char* label1, int max1, int min1,
                            const char* label2 = nullptr, int max2 = 0, int min2 = 0) {
            // The number is part of the row name because the caption alone is not unique: the four
            // unknown actions share "Vnos PIN". A failure is then reported as, say, "12 Vnos PIN".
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
        row(6, "Odkleni PIN", "PUK", 8, 8, "Novi PIN", 8, 4);
        row(7, "Aktiviraj SPIN", "TPIN", 8, 8, "SPIN", 6, 6);
        row(8, "Vpiši podpisni PIN", "SPIN", 6, 6);
        row(13, "Spremeni PUK", "PUK", 8, 8, "Novi PUK", 8, 8);
        // The unknown numbers lie around the known ones: below 0, just after 8, just before 13 and
        // just after it. A dialog that treated 0 to 13 as one unbroken range would fail on 9 and
        // 12.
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
        // The reveal tests tell a held button from a released one by its picture. With two equal
        // pictures they could not tell whether the icon had been swapped.
        QVERIFY(GoodPincode() != PinCode());
    }

    // The tries the card reports for the first secret are said under the fields, and to a screen reader with
    // the first field: in the room under a single field, in a row of their own under a repeated one.
    void triesLeftAreShownWithTheFields_data() {
        // The two rows cover both places for the text. Action 0 keeps the height of 113, as the
        // line fits under its single field. Action 7 grows by two rows of 28, one for the repeat
        // of the new secret and one for the tries, which makes 169.
        QTest::addColumn<int>("akcija");
        QTest::addColumn<QString>("secret");
        QTest::addColumn<int>("height");
        QTest::addRow("verify PIN") << 0 << "PIN" << 113;
        QTest::addRow("activate SPIN") << 7 << "TPIN" << 113 + 2 * 28;
    }
    void triesLeftAreShownWithTheFields() {
        QFETCH(int, akcija);
        QFETCH(QString, secret);
        QFETCH(int, height);
        Fixture f(akcija);
        // The count is set after the action and before the dialog is shown, so the layout checked
        // below already has to make room for it.
        f.dialog->SetTriesLeft(1, secret);
        QVERIFY(f.show());
        auto* tries = f.child<QLabel>("lbTries");
        QVERIFY(tries != nullptr && tries->isVisible());
        QCOMPARE(tries->text(), QStringLiteral("Preostali poizkusi za ") + secret + QStringLiteral(": 1"));
        QVERIFY(f.ed1()->accessibleDescription().endsWith(tries->text()));
        QCOMPARE(f.dialog->height(), height);
        // Both geometries are relative to the parent widget, so the comparison assumes that the
        // label and the panel are placed directly in the same one. The same holds for the edits in
        // the loop below.
        QVERIFY(tries->geometry().bottom() < f.child<QWidget>("Panel1")->geometry().top());
        // With action 0 the second field and its repeat are hidden, and where a hidden edit
        // happens to lie does not matter, so overlap is checked for visible edits only.
        for (QLineEdit* edit : {f.ed1(), f.ed2(), f.again()})
            QVERIFY(!edit->isVisible() || !edit->geometry().intersects(tries->geometry()));

        // Without a known count the label has to stay hidden, so that no number is claimed. A
        // second dialog is used, so nothing is left over from the count of 1 above.
        Fixture unknown(akcija);
        unknown.dialog->SetTriesLeft(std::nullopt, secret);
        QVERIFY(unknown.show());
        QVERIFY(!unknown.child<QLabel>("lbTries")->isVisible());
    }

    // Action 7 is used because it shows both fields and the repeat, so the whole layout can be
    // measured. The same dialog is then set to a one-field action, which would reveal a height or
    // position kept from the first showing.
    void designLayout() {
        Fixture f(7);
        QVERIFY(f.show());
        QCOMPARE(f.dialog->objectName(), QStringLiteral("frPIN"));
        for (const char* name : {"lbPIN1", "lbPIN2", "lbPIN2Repeat"}) {
            QVERIFY2(f.child<QLabel>(name) != nullptr, name);
        }
        for (const char* name : {"btPIN1", "btPIN2", "btPIN2Repeat"}) {
            auto* button = f.child<QToolButton>(name);
            QVERIFY2(button != nullptr, name);
            // A button that took the focus would pull it out of the field being typed into when it
            // is pressed, and would add a stop to the Tab order walked below.
            QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        }
        QVERIFY(f.child<QWidget>("Panel1") != nullptr);
        auto* potrdi = f.child<QPushButton>("btPotrdi");
        auto* prekini = f.child<QPushButton>("btPrekini");
        QVERIFY(potrdi && prekini);
        QCOMPARE(potrdi->text(), QStringLiteral("Potrdi"));
        QCOMPARE(prekini->text(), QStringLiteral("Prekini"));
        QVERIFY(potrdi->isDefault());
        // The design's size, one row of fields taller for the repeat of the new secret.
        QCOMPARE(f.dialog->size(), QSize(238, 113 + 28));
        // The panel is 41 high and stays at the bottom edge: with a height of 141 its top is at
        // 100. The repeat field, 21 high from 68, ends at 88, so it clears the panel.
        QCOMPARE(f.child<QWidget>("Panel1")->geometry(), QRect(0, 141 - 41, 238, 41));
        QCOMPARE(f.again()->geometry(), QRect(79, 68, 124, 21));

        // Read after the dialog has been shown, so the flags are those the window really has and
        // not just those first asked for.
        const Qt::WindowFlags flags = f.dialog->windowFlags();
        for (Qt::WindowType icon :
             {Qt::WindowCloseButtonHint, Qt::WindowContextHelpButtonHint, Qt::WindowMinimizeButtonHint,
              Qt::WindowMaximizeButtonHint, Qt::WindowSystemMenuHint}) {
            QVERIFY2(!flags.testFlag(icon), "the dialog shows no border icons");
        }
        QVERIFY(f.dialog->isModal());

        // The centre of a rectangle is rounded to whole pixels, so an odd width or height can
        // shift it by one in each direction. The allowed sum of 2 covers that rounding and nothing
        // more.
        const QPoint offset = f.dialog->frameGeometry().center() - f.parent.frameGeometry().center();
        QVERIFY2(offset.manhattanLength() <= 2, "centred on the main window");

        // Keyboard order: the first field, the second, its repeat, then the buttons (the reveal buttons take
        // no focus).
        QCOMPARE(f.dialog->focusWidget(), f.ed1());
        // Each Tab goes to the widget that has the focus at that moment, so the loop follows the
        // chain link by link and a failure names the first wrong stop. btPrekini comes before
        // btPotrdi although btPotrdi is the default button.
        for (const char* next : {"edPIN2", "edPIN2Repeat", "btPrekini", "btPotrdi"}) {
            QTest::keyClick(f.dialog->focusWidget(), Qt::Key_Tab);
            QCOMPARE(f.dialog->focusWidget()->objectName(), QString::fromLatin1(next));
        }

        // The same dialog for a one-field action is the design's size again, and still centred.
        f.dialog->reject();
        // The action is changed while the dialog is hidden, after reject(). The next showing must
        // take the extra row away again, from 141 to 113, and move the panel up with it to 72.
        f.dialog->SetAkcijaPIN(0);
        QVERIFY(f.show());
        QCOMPARE(f.dialog->size(), QSize(238, 113));
        QCOMPARE(f.child<QWidget>("Panel1")->geometry(), QRect(0, 113 - 41, 238, 41));
        const QPoint again = f.dialog->frameGeometry().center() - f.parent.frameGeometry().center();
        QVERIFY2(again.manhattanLength() <= 2, "centred on the main window");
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

        // One dialog per row, so what is read below comes from this action alone; changing the
        // action of an existing dialog is covered by designLayout and hiddenSecondFieldIsIgnored.
        Fixture f(akcija);
        QVERIFY(f.show());
        QCOMPARE(f.dialog->windowTitle(), caption);
        QCOMPARE(f.child<QLabel>("lbPIN1")->text(), label1);
        QCOMPARE(f.dialog->edPIN1_MaxLength(), max1);
        QCOMPARE(f.dialog->edPIN1_MinLength(), min1);
        // isVisible() is true only when the parents are shown too, so these checks have to come
        // after show(); before it they would be false for the first field as well.
        QVERIFY(f.ed1()->isVisible());
        QVERIFY(f.child<QToolButton>("btPIN1")->isVisible());
        QCOMPARE(f.child<QLabel>("lbPIN2")->isVisible(), twoFields);
        QCOMPARE(f.ed2()->isVisible(), twoFields);
        QCOMPARE(f.child<QToolButton>("btPIN2")->isVisible(), twoFields);
        // Every second field takes a new secret, so each has its repeat under it.
        QCOMPARE(f.child<QLabel>("lbPIN2Repeat")->isVisible(), twoFields);
        QCOMPARE(f.again()->isVisible(), twoFields);
        QCOMPARE(f.child<QToolButton>("btPIN2Repeat")->isVisible(), twoFields);
        QCOMPARE(f.dialog->height(), twoFields ? 141 : 113);
        if (twoFields) {
            QCOMPARE(f.child<QLabel>("lbPIN2")->text(), label2);
            QCOMPARE(f.dialog->edPIN2_MaxLength(), max2);
            QCOMPARE(f.dialog->edPIN2_MinLength(), min2);
            QCOMPARE(f.child<QLabel>("lbPIN2Repeat")->text(), QStringLiteral("Ponovitev"));
            QCOMPARE(f.again()->echoMode(), QLineEdit::Password);
        }
        // Nothing has been confirmed yet, so both flags must be false. This holds for the unknown
        // actions too, although their minimum of 0 would accept an empty field: a long enough text
        // is not by itself enough to set them.
        QVERIFY(!f.dialog->Pin1OK());
        QVERIFY(!f.dialog->Pin2OK());
        // The first check asks which widget has the focus within the dialog, the second which one
        // has it in the application. The second can hold only in an active window, which is why
        // show() waits for activation.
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
        // The buddy ties the label to its edit, so that a shortcut in the label would lead to the
        // right field. It is checked apart from the name, which could be correct without it.
        QCOMPARE(f.child<QLabel>("lbPIN1")->buddy(), f.ed1());
        if (twoFields) {
            QCOMPARE(name(f.ed2()), label2);
            QCOMPARE(name(f.child<QToolButton>("btPIN2")), QStringLiteral("Pokaži ") + label2);
            QCOMPARE(f.child<QLabel>("lbPIN2")->buddy(), f.ed2());
            // The repeat's label alone would not say what it repeats.
            QCOMPARE(name(f.again()), label2 + QStringLiteral(" (ponovitev)"));
            QCOMPARE(name(f.child<QToolButton>("btPIN2Repeat")),
                     QStringLiteral("Pokaži ") + label2 + QStringLiteral(" (ponovitev)"));
            QCOMPARE(f.child<QLabel>("lbPIN2Repeat")->buddy(), f.again());
            // The repeat takes the same secret as the second field, so what is said about the
            // allowed input has to be the same for both.
            QCOMPARE(f.again()->accessibleDescription(), f.ed2()->accessibleDescription());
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
        // left() gives the whole text when the number is larger than its length. A maximum of 6
        // therefore expects "123456", while 32767 expects the ten digits. Typing goes key by key,
        // so the digits that fit stay; a paste that is too long is refused whole, as the later
        // tests check.
        QCOMPARE(f.ed1()->text(), digits.left(max1));
        if (twoFields) {
            QTest::keyClicks(f.ed2(), digits);
            QCOMPARE(f.ed2()->text(), digits.left(max2));
            // The repeat has to stop at the same maximum as the new secret. With a shorter one, a
            // secret of full length could not be repeated.
            QTest::keyClicks(f.again(), digits);
            QCOMPARE(f.again()->text(), digits.left(max2));
        }
    }

    void onlyDigitsAreTaken_data() {
        QTest::addColumn<int>("akcija");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("after");
        // A paste is checked whole: cut to the field's length first, a letter past the eighth character
        // would go unseen and the eight digits before it spend a try.
        QTest::addRow("paste with a letter past the field's length is refused") << 0 << ""
                                                                                << "12345678x"
                                                                                << "";
        QTest::addRow("paste longer than the maximum is refused whole") << 0 << ""
                                                                        << "123456789012"
                                                                        << "";
        // The limit counts what is already in the field: 2 typed and 7 pasted digits make 9, past
        // the maximum of 6. The next row pastes 4, which makes exactly 6 and is taken.
        QTest::addRow("paste after typed digits past the maximum is refused") << 2 << "12"
                                                                              << "3456789"
                                                                              << "12";
        QTest::addRow("paste that fills the field after typed digits is taken") << 2 << "12"
                                                                                << "3456"
                                                                                << "123456";
        QTest::addRow("paste with letters is refused") << 0 << "12"
                                                       << "34ab"
                                                       << "12";
        QTest::addRow("paste with a blank is refused") << 0 << ""
                                                       << "1234 5678"
                                                       << "";
        // Unicode counts these characters as digits, and QChar::isDigit() accepts them, so the
        // check has to compare with 0 to 9 itself. The full-width digits in the next row are there
        // for the same reason.
        QTest::addRow("paste of other-script digits is refused") << 0 << ""
                                                                 << "١٢٣٤"
                                                                 << "";
        QTest::addRow("paste of full-width digits is refused") << 0 << ""
                                                               << "１２３４"
                                                               << "";
        // The leading zeros must survive: a secret is a text of digits and not a number, so
        // "00012345" stays eight characters long.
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
        // The shortcut is sent as a real key event, so it passes through the edit's key handling
        // before it reaches the paste check.
        QTest::keyClick(f.ed1(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(f.ed1()->text(), after);
        // The edit menu's "Paste" goes through the same check.
        f.ed1()->clear();
        // The field is emptied and typed anew so that the second paste starts from the same text
        // as the first. Otherwise an accepted first paste would already have filled it.
        QTest::keyClicks(f.ed1(), before);
        f.ed1()->paste();
        QCOMPARE(f.ed1()->text(), after);
    }

    // Every field of every action, the repeat of a new secret too: a paste one digit longer than the field,
    // or of the field's length with a letter at its end, leaves the field as it was; the field's length in
    // digits is taken. The field of an unknown action has no maximum and takes any number of digits.
    void everyFieldTakesAPasteWholeOrNotAtAll_data() { addActionTable(); }
    void everyFieldTakesAPasteWholeOrNotAtAll() {
        QFETCH(int, akcija);
        QFETCH(int, max1);
        QFETCH(bool, twoFields);
        QFETCH(int, max2);
        Fixture f(akcija);
        QVERIFY(f.show());
        // Each field is paired with its own maximum, as these can differ within one action: action
        // 7 takes 8 digits in the first field and 6 in the other two.
        std::vector<std::pair<QLineEdit*, int>> fields{{f.ed1(), max1}};
        if (twoFields) {
            fields.insert(fields.end(), {{f.ed2(), max2}, {f.again(), max2}});
        }
        // Twenty digits are more than the longest limited field needs, even with one digit too
        // many: 8 + 1 = 9.
        const QString digits = QStringLiteral("98765432109876543210");
        for (const auto& [edit, max] : fields) {
            const QString whole = max == kNoMaxLength ? digits : digits.left(max);
            // The letter replaces the last digit, so the length is allowed and the letter alone is
            // the ground for refusal. With a maximum of 8 this gives "9876543x".
            QStringList refused{whole.left(whole.size() - 1) + QLatin1Char('x')};
            // A field without a maximum has no text that is one digit too long: left(32768) would
            // give the same twenty digits, which such a field must take.
            if (max != kNoMaxLength) {
                refused << digits.left(max + 1);
            }
            for (const QString& text : refused) {
                QGuiApplication::clipboard()->setText(text);
                edit->paste();
                // A refused paste leaves the field empty, so the next text starts from an empty
                // field as well and the last one, of full length, can fit.
                QCOMPARE(edit->text(), QString());
            }
            QGuiApplication::clipboard()->setText(whole);
            edit->paste();
            QCOMPARE(edit->text(), whole);
        }
    }

    void typedLettersAreRefused() {
        Fixture f(4);
        QVERIFY(f.show());
        // Four digits remain of each text, well under the maximum of 8, so a missing character was
        // refused for what it is and not for lack of room. A refused key must not stop the digits
        // after it: "1a2-b3 +4" leaves "1234".
        QTest::keyClicks(f.ed1(), QStringLiteral("1a2-b3 +4"));
        QTest::keyClicks(f.ed2(), QStringLiteral("x9y8z7.6"));
        QTest::keyClicks(f.again(), QStringLiteral("9-8 7a6"));
        // Keys whose text is not ASCII: a letter and a digit of another script.
        for (const QString& text : {QStringLiteral("č"), QStringLiteral("٣")}) {
            // The event carries its own text and no known key code, so the edit can judge it by
            // the text alone, as it must with keyboards of other scripts.
            QTest::sendKeyEvent(QTest::Click, f.ed1(), Qt::Key_unknown, text, Qt::NoModifier);
        }
        QCOMPARE(f.ed1()->text(), QStringLiteral("1234"));
        QCOMPARE(f.ed2()->text(), QStringLiteral("9876"));
        QCOMPARE(f.again()->text(), QStringLiteral("9876"));
    }

    void closingChecks_data() {
        QTest::addColumn<int>("akcija");
        QTest::addColumn<QString>("pin1");
        QTest::addColumn<QString>("pin2");
        QTest::addColumn<QString>("again");   // typed into the repeat of the new secret
        QTest::addColumn<QString>("message"); // empty: the dialog closes with OK
        QTest::addColumn<QString>("focused");
        // The message alone is read as UTF-8, because it holds letters outside ASCII; the secrets
        // and object names are plain ASCII. An empty message stands for a successful close, and
        // focused is then not looked at.
        const auto row = [](const char* name, int akcija, const char* pin1, const char* pin2,
                            const char* again, const char* message, const char* focused) {
            QTest::newRow(name) << akcija << QString::fromLatin1(pin1) << QString::fromLatin1(pin2)
                                << QString::fromLatin1(again) << QString::fromUtf8(message)
                                << QString::fromLatin1(focused);
        };
        // The minimum lengths, first field first.
        row("0: 3-digit PIN", 0, "123", "", "", "Najkrajša dovoljena dolžina PIN je 4 !", "edPIN1");
        row("0: empty PIN", 0, "", "", "", "Najkrajša dovoljena dolžina PIN je 4 !", "edPIN1");
        row("0: 4-digit PIN", 0, "1234", "", "", "", "");
        row("2: 5-digit SPIN", 2, "12345", "", "", "Najkrajša dovoljena dolžina SPIN je 6 !", "edPIN1");
        row("6: 7-digit PUK", 6, "1234567", "1234", "1234", "Najkrajša dovoljena dolžina PUK je 8 !",
            "edPIN1");
        row("6: full PUK, 3-digit PIN", 6, "12345678", "123", "123",
            "Najkrajša dovoljena dolžina Novi PIN je 4 !", "edPIN2");
        row("6: both short, first field first", 6, "1", "1", "1", "Najkrajša dovoljena dolžina PUK je 8 !",
            "edPIN1");
        row("6: full PUK, 4-digit PIN", 6, "12345678", "1234", "1234", "", "");
        row("7: full TPIN, 5-digit SPIN", 7, "12345678", "12345", "12345",
            "Najkrajša dovoljena dolžina SPIN je 6 !", "edPIN2");
        row("7: full TPIN and SPIN", 7, "12345678", "123456", "123456", "", "");
        row("5: short new SPIN", 5, "123456", "1", "1", "Najkrajša dovoljena dolžina Novi SPIN je 6 !",
            "edPIN2");
        row("13: short new PUK", 13, "12345678", "1234567", "1234567",
            "Najkrajša dovoljena dolžina Novi PUK je 8 !", "edPIN2");
        // The minimum of an unknown action is 0, so an empty field passes and the dialog closes
        // with an empty first secret.
        row("unknown action: empty is enough", 9, "", "", "", "", "");
        // The repeat of the new secret, checked once both fields are long enough.
        row("4: repeat differs", 4, "1234", "5678", "5679", "Novi PIN in ponovitev se ne ujemata.",
            "edPIN2Repeat");
        row("4: repeat empty", 4, "1234", "5678", "", "Novi PIN in ponovitev se ne ujemata.", "edPIN2Repeat");
        // One text is the beginning of the other here, and again in the row with the shorter
        // repeat. A comparison that stopped at the shorter length would take both.
        row("4: repeat longer", 4, "1234", "5678", "56789", "Novi PIN in ponovitev se ne ujemata.",
            "edPIN2Repeat");
        row("4: new PIN and repeat", 4, "1234", "5678", "5678", "", "");
        row("5: new SPIN differs", 5, "123456", "654321", "654312", "Novi SPIN in ponovitev se ne ujemata.",
            "edPIN2Repeat");
        row("6: new PIN differs", 6, "12345678", "4321", "1234", "Novi PIN in ponovitev se ne ujemata.",
            "edPIN2Repeat");
        // The message uses the second field's label as it stands, which is "SPIN" for action 7 and
        // "Novi SPIN" for action 5.
        row("7: new SPIN differs", 7, "12345678", "112233", "112234", "SPIN in ponovitev se ne ujemata.",
            "edPIN2Repeat");
        row("7: repeat shorter", 7, "12345678", "112233", "11223", "SPIN in ponovitev se ne ujemata.",
            "edPIN2Repeat");
        row("13: new PUK differs", 13, "12345678", "87654321", "87654312",
            "Novi PUK in ponovitev se ne ujemata.", "edPIN2Repeat");
        // Only one message per attempt: a short field is named before a repeat that differs.
        row("5: short new SPIN before its repeat", 5, "123456", "12345", "1",
            "Najkrajša dovoljena dolžina Novi SPIN je 6 !", "edPIN2");
        row("7: short TPIN before the repeat", 7, "1234", "112233", "",
            "Najkrajša dovoljena dolžina TPIN je 8 !", "edPIN1");
    }
    // Types the fields, confirms with the button and then follows one of two paths: a close that
    // hands out the secrets, or a refusal with exactly one message that leaves the dialog open and
    // the typed text in place.
    void closingChecks() {
        QFETCH(int, akcija);
        QFETCH(QString, pin1);
        QFETCH(QString, pin2);
        QFETCH(QString, again);
        QFETCH(QString, message);
        QFETCH(QString, focused);
        Fixture f(akcija);
        QVERIFY(f.show());
        QTest::keyClicks(f.ed1(), pin1);
        // A hidden field is left alone: the one-field rows have no text for it, and a user could
        // not reach it either.
        if (f.ed2()->isVisible()) {
            QTest::keyClicks(f.ed2(), pin2);
            QTest::keyClicks(f.again(), again);
        }
        // Constructed before the click, so that it is in place when the message box comes up; an
        // unanswered box would hold up the test.
        MessageBoxAnswerer answerer;
        QTest::mouseClick(f.child<QPushButton>("btPotrdi"), Qt::LeftButton);

        if (message.isEmpty()) {
            QVERIFY(answerer.texts.isEmpty());
            QVERIFY(!f.dialog->isVisible());
            QCOMPARE(f.dialog->result(), int(QDialog::Accepted));
            auto pins = f.dialog->TakePins();
            QVERIFY(pins.has_value());
            // isHidden() is used because the dialog is closed by now and isVisible() would be
            // false for every field in it. isHidden() still tells a field that the action left out
            // from one that merely went away with its window. The view is passed with its size, as
            // a string_view need not end in a zero.
            QCOMPARE(QString::fromLatin1(pins->Pin2.View().data(), qsizetype(pins->Pin2.View().size())),
                     f.ed2()->isHidden() ? QString() : pin2);
            return;
        }
        // The whole list is compared, so a second message in the same attempt would fail as well.
        QCOMPARE(answerer.texts, QStringList{message});
        QCOMPARE(answerer.icons.value(0), QMessageBox::Critical);
        QCOMPARE(answerer.buttons.value(0), QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(f.dialog->isVisible());
        // A refused attempt must not make the secrets available, although the first field may
        // already have passed its check.
        QVERIFY(!f.dialog->TakePins().has_value());
        QCOMPARE(f.dialog->focusWidget()->objectName(), focused);
        // What was typed stays, so the user only has to complete or correct it.
        QCOMPARE(f.ed1()->text(), pin1);
        if (f.ed2()->isVisible()) {
            QCOMPARE(f.ed2()->text(), pin2);
            QCOMPARE(f.again()->text(), again);
        }
    }

    // A repeat that differs is selected, so typing it again replaces it, and the dialog then closes with the
    // new secret; nothing is handed out in between.
    void repeatCorrectedAfterMismatch_data() {
        QTest::addColumn<int>("akcija");
        QTest::addColumn<QString>("pin1");
        QTest::addColumn<QString>("pin2");
        QTest::addRow("4 Spremeni PIN") << 4 << "1234"
                                        << "5678";
        QTest::addRow("5 Spremeni podpisni PIN") << 5 << "123456"
                                                 << "654321";
        QTest::addRow("6 Odkleni PIN") << 6 << "12345678"
                                       << "4321";
        QTest::addRow("7 Aktiviraj SPIN") << 7 << "12345678"
                                          << "112233";
    }
    void repeatCorrectedAfterMismatch() {
        QFETCH(int, akcija);
        QFETCH(QString, pin1);
        QFETCH(QString, pin2);
        Fixture f(akcija);
        MessageBoxAnswerer answerer;
        // exec() returns only when the dialog closes, so the steps are queued beforehand and run
        // inside its event loop. f.dialog is the context object, so they would not run if the
        // dialog were gone.
        QTimer::singleShot(0, f.dialog, [&] {
            // A check that fails here returns early: the dialog is then cancelled, so exec() returns.
            const auto cancelOnFailure = qScopeGuard([&] {
                if (f.dialog->isVisible())
                    f.dialog->reject();
            });
            QTest::keyClicks(f.ed1(), pin1);
            QTest::keyClicks(f.ed2(), pin2);
            // Replacing the first digit with 9 keeps the length and makes the repeat differ, since
            // no new secret in the rows begins with 9: "5678" becomes "9678".
            QTest::keyClicks(f.again(), QStringLiteral("9") + pin2.mid(1));
            QTest::keyClick(f.again(), Qt::Key_Return);
            // The box answered, the dialog is open again with the repeat to correct.
            QTRY_COMPARE(answerer.texts.size(), 1);
            // Keys sent while the box is still the active modal window would come too early, so
            // the test waits until the dialog has that place again.
            QTRY_VERIFY(QApplication::activeModalWidget() == f.dialog);
            QCOMPARE(f.dialog->focusWidget(), f.again());
            // The whole repeat has to be selected. Otherwise typing would add to it: "9678" and
            // "5678" would become "96785678", and the second attempt would fail like the first.
            QCOMPARE(f.again()->selectedText().size(), pin2.size());
            QTest::keyClicks(f.again(), pin2);
            QTest::keyClick(f.again(), Qt::Key_Return);
        });
        QCOMPARE(f.dialog->exec(), int(QDialog::Accepted));
        QCOMPARE(answerer.texts.size(), 1);
        auto pins = f.dialog->TakePins();
        QVERIFY(pins.has_value());
        // The view points into a temporary QByteArray, which lives until the end of the
        // comparison; it must not be kept in a variable beyond that.
        QCOMPARE(pins->Pin1.View(), std::string_view(pin1.toLatin1().constData()));
        QCOMPARE(pins->Pin2.View(), std::string_view(pin2.toLatin1().constData()));
        QVERIFY(f.again()->text().isEmpty());
    }

    // The value -1 means that the setter is not called, so the minimum of 4 from action 6 is what
    // was there before. 99 is more than the field can hold, so a check that still looked at the
    // hidden field could not be passed.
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
        // The same dialog goes from two fields to one, and the second field stays empty.
        // Confirming must neither ask for its minimum nor compare it with the repeat.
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
        // A secret is still handed out for the hidden field, but an empty one, so the caller can
        // read Pin2 whatever the action was.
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
        // Action 7 makes every row one that confirming would refuse: no digits and 2 digits are
        // short of 8, and with the full 8 the second field is still empty. A message would
        // therefore show that a way of cancelling had run the checks.
        Fixture f(7);
        MessageBoxAnswerer answerer;
        QTimer::singleShot(0, f.dialog, [&] {
            QTest::keyClicks(f.ed1(), typed);
            if (how == QLatin1String("Prekini")) {
                QTest::mouseClick(f.child<QPushButton>("btPrekini"), Qt::LeftButton);
            } else if (how == QLatin1String("Esc")) {
                QTest::keyClick(f.ed1(), Qt::Key_Escape);
            } else {
                // Closing the window is a path of its own, apart from the button and Esc, and has
                // to end in Rejected as well.
                f.dialog->close();
            }
        });
        QCOMPARE(f.dialog->exec(), int(QDialog::Rejected));
        QVERIFY(answerer.texts.isEmpty());
        QVERIFY(!f.dialog->TakePins().has_value());
        // Cancelling has to clear what was typed too; otherwise the digits would stay in the
        // hidden dialog.
        QVERIFY(f.ed1()->text().isEmpty());
    }

    void enterConfirms() {
        Fixture f(0);
        MessageBoxAnswerer answerer;
        QTimer::singleShot(0, f.dialog, [&] {
            QTest::keyClicks(f.ed1(), QStringLiteral("4321"));
            // The key goes to the field and not to a button, so this depends on btPotrdi being the
            // default button, which designLayout checks.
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
        QTest::keyClicks(f.again(), QStringLiteral("654321"));
        // Share the edits' own buffers (implicit sharing), so they show whether those buffers are wiped.
        const QString sharedWithEdit = f.ed1()->text();
        const QString sharedWithRepeat = f.again()->text();
        QTest::mouseClick(f.child<QPushButton>("btPotrdi"), Qt::LeftButton);
        QCOMPARE(f.dialog->result(), int(QDialog::Accepted));

        QVERIFY(f.ed1()->text().isEmpty());
        QVERIFY(f.ed2()->text().isEmpty());
        QVERIFY(f.again()->text().isEmpty());
        QVERIFY2(!sharedWithEdit.contains(QStringLiteral("12345678")),
                 "the edit's buffer still holds the PIN");
        QVERIFY2(!sharedWithRepeat.contains(QStringLiteral("654321")),
                 "the repeat's buffer still holds the new SPIN");
        // Undo is offered again once the field is revealed, so no typed digit may stay in its history.
        f.ed1()->setEchoMode(QLineEdit::Normal);
        f.ed1()->undo();
        QVERIFY(f.ed1()->text().isEmpty());

        auto pins = f.dialog->TakePins();
        QVERIFY(pins.has_value());
        QCOMPARE(pins->Pin1.View(), std::string_view("12345678"));
        QCOMPARE(pins->Pin2.View(), std::string_view("654321"));
        // The first call moved the secrets out, so a second one has nothing to give and returns an
        // empty optional, just as after a refusal or a cancel.
        QVERIFY2(!f.dialog->TakePins().has_value(), "handed out once only");
    }

    // A refused attempt keeps its text, as closingChecks shows, but a new showing must not. Text
    // is put in both before the dialog is rejected and while it is hidden.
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
        // setText() on the hidden dialog leaves text that clearing at the close cannot have
        // removed, so the fields have to be emptied on the way to the next showing.
        f.ed1()->setText(QStringLiteral("9999"));
        f.ed2()->setText(QStringLiteral("8888"));
        f.again()->setText(QStringLiteral("8888"));
        QVERIFY(f.show());
        QVERIFY(f.ed1()->text().isEmpty());
        QVERIFY(f.ed2()->text().isEmpty());
        QVERIFY(f.again()->text().isEmpty());
        QCOMPARE(f.dialog->focusWidget(), f.ed1());
    }

    void holdingRevealsOnlyItsField_data() {
        QTest::addColumn<QString>("button");
        QTest::addRow("btPIN1") << "btPIN1";
        QTest::addRow("btPIN2") << "btPIN2";
        QTest::addRow("btPIN2Repeat") << "btPIN2Repeat";
    }
    void holdingRevealsOnlyItsField() {
        QFETCH(QString, button);
        Fixture f(7);
        QVERIFY(f.show());
        QTest::keyClicks(f.ed1(), QStringLiteral("12345678"));
        QTest::keyClicks(f.ed2(), QStringLiteral("654321"));
        // The repeat differs from the second field on purpose. With equal texts the test could not
        // tell whether a button had revealed its own field or the other one.
        QTest::keyClicks(f.again(), QStringLiteral("654312"));
        const QList<QLineEdit*> edits{f.ed1(), f.ed2(), f.again()};
        const QStringList typed{QStringLiteral("12345678"), QStringLiteral("654321"),
                                QStringLiteral("654312")};
        const QStringList masked{QStringLiteral("********"), QStringLiteral("******"),
                                 QStringLiteral("******")};
        // displayText() is what the user sees, while text() would give the digits in either mode.
        // The expected mask is the asterisk, so a style's own password character would fail here.
        for (qsizetype i = 0; i < edits.size(); ++i) {
            QCOMPARE(edits[i]->displayText(), masked[i]);
        }

        auto* held = f.child<QToolButton>(button.toLatin1().constData());
        // The position in this list must match the position in edits, because it picks the one
        // field expected to be readable.
        const qsizetype shown = QStringList{"btPIN1", "btPIN2", "btPIN2Repeat"}.indexOf(button);
        QCOMPARE(PictureOf(held->icon()), GoodPincode());
        QTest::mousePress(held, Qt::LeftButton);
        for (qsizetype i = 0; i < edits.size(); ++i) {
            QCOMPARE(edits[i]->displayText(), i == shown ? typed[i] : masked[i]);
        }
        QCOMPARE(PictureOf(held->icon()), PinCode());
        QTest::mouseRelease(held, Qt::LeftButton);
        for (qsizetype i = 0; i < edits.size(); ++i) {
            QCOMPARE(edits[i]->displayText(), masked[i]);
        }
        QCOMPARE(PictureOf(held->icon()), GoodPincode());
    }

    // The button is pressed and not released before the dialog closes, so no release comes to mask
    // the field again. Closing has to do it; otherwise the next showing would begin with readable
    // input and the wrong picture on the button.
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

// The macro supplies main() with an application object and runs the slots. The moc file is
// included below it because a class with Q_OBJECT that is declared in a source file needs its
// meta-object code in the same unit.
QTEST_MAIN(TestPinDialog)
#include "pin_dialog_test.moc"
