// Qt Test of the window on a reader with a PIN keypad, over the fakes: the fake module's tokens carry
// CKF_PROTECTED_AUTHENTICATION_PATH and their PIN call waits (fake_pkcs11_hang) as a keypad waits for its
// user. The guidance in place of the PIN dialog with its texts for a screen reader, "Prekini" clicked while
// the call's wait drops all other input, a wrong code, a keypad that never answers, a card pulled, and the
// setting that ignores the keypad.
#include "keypad_window.h"
#include "settings.h"
#include "window_fixture.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

using namespace kalvo::test;
using namespace std::chrono_literals;

namespace {

constexpr PinRecords kActivated{{{"03"}, {"0A"}, {"03"}, {"03"}}};
constexpr PinRecords kPinLocked{{{"00"}, {"0A"}, {"03"}, {"03"}}}; // what the unblocking is offered for
constexpr CK_FLAGS kKeypad = CKF_TOKEN_INITIALIZED | CKF_PROTECTED_AUTHENTICATION_PATH;

std::vector<fakep11::Slot> KeypadTokens() {
    std::vector<fakep11::Slot> tokens{Token(1, "HPC-Entry"), Token(2, "HPC-Qualified")};
    for (fakep11::Slot& token : tokens)
        token.TokenFlags = kKeypad;
    return tokens;
}

QWidget* KeypadWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("frKeypad") && widget->isVisible())
            return widget;
    return nullptr;
}

// What the guidance showed, read while it was there.
struct Seen {
    QString title, instruction, steps, stepsName, tries, timeLeft, timeLeftName;
    bool shown = false;
};

QString LabelText(QWidget* window, const char* name) {
    const auto* label = window->findChild<QLabel*>(QLatin1String(name));
    return label != nullptr ? label->text() : QString();
}

// Watches for the guidance; once shown, records it and runs act (which lets the call go on).
class KeypadWatcher : public QObject {
public:
    explicit KeypadWatcher(std::function<void(QWidget*)> act) : act_(std::move(act)) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            QWidget* window = KeypadWindow();
            if (window == nullptr || seen.shown)
                return;
            seen.shown = true;
            seen.title = window->windowTitle();
            seen.instruction = LabelText(window, "lbInstruction");
            seen.steps = LabelText(window, "lbSteps");
            if (auto* steps = window->findChild<QLabel*>(QStringLiteral("lbSteps")))
                seen.stepsName = steps->accessibleName();
            seen.tries = LabelText(window, "lbTries");
            seen.timeLeft = LabelText(window, "lbTimeLeft");
            seen.timeLeftName = window->findChild<QLabel*>(QStringLiteral("lbTimeLeft"))->accessibleName();
            act_(window);
        });
        timer_.start(10);
    }
    Seen seen;

private:
    std::function<void(QWidget*)> act_;
    QTimer timer_;
};

struct OperationCase {
    const char* button;
    const char* hangs; // the call that waits for the keypad
    PinRecords records;
    const char* title;
    const char* instruction;
    const char* steps;
    const char* result;
};

} // namespace

class TestKeypadWindow : public WindowTest {
    Q_OBJECT

    void EndTest() override { module_.release(); }

private slots:
    // Each operation: no PIN dialog, the guidance with what to type in which order and the time left, the
    // null PINs at the module, and the result's box after the guidance has gone, with the records read again.
    void everyOperationIsGuidedOnTheKeypad() {
        const std::vector<OperationCase> cases{
            {"btPreveriPIN", "C_Login", kActivated, "Preveri PIN",
             "Na tipkovnici čitalnika vnesite PIN in ga potrdite.", "", "Preverjanje PIN uspelo!"},
            {"btChangePIN", "C_SetPIN", kActivated, "Spremeni PIN",
             "Na tipkovnici čitalnika vnesite najprej trenutni PIN, nato novega dvakrat.",
             "1. trenutni PIN\n2. novi PIN\n3. novi PIN še enkrat", "Spreminjanje PIN uspelo!"},
            {"btOdkleniPIN", "C_Login", kPinLocked, "Odkleni PIN",
             "Na tipkovnici čitalnika vnesite najprej PUK, nato novi PIN dvakrat.",
             "1. PUK\n2. novi PIN\n3. novi PIN še enkrat", "Odklepanje PIN uspelo!"},
            {"btPreveriSPIN", "C_Login", kActivated, "Preveri SPIN",
             "Na tipkovnici čitalnika vnesite SPIN in ga potrdite.", "", "Preverjanje SPIN uspelo!"},
            {"btChangeSPIN", "C_SetPIN", kActivated, "Spremeni SPIN",
             "Na tipkovnici čitalnika vnesite najprej trenutni SPIN, nato novega dvakrat.",
             "1. trenutni SPIN\n2. novi SPIN\n3. novi SPIN še enkrat", "Spreminjanje SPIN uspelo!"},
            {"btAktivirajSPIN", "C_Login", kNewCard, "Aktiviraj SPIN",
             "Na tipkovnici čitalnika vnesite najprej TPIN, nato novi SPIN dvakrat.",
             "1. TPIN\n2. novi SPIN\n3. novi SPIN še enkrat", "Aktiviranje KDP uspelo!"},
        };
        for (const OperationCase& c : cases) {
            WindowFixture f(*script_, {.tokens = KeypadTokens()});
            ModalAnswerer boxes;
            QVERIFY(f.readerSeen());
            QVERIFY2(f.insert(c.records), c.button);
            script_->Calls.clear();
            module_.hang(c.hangs);
            KeypadWatcher watcher([this](QWidget*) { module_.release(); });
            ScriptPinRecords(c.records); // read after the try
            QVERIFY2(f.enabled(c.button), c.button);
            f.press(c.button);
            QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), kWait);
            QCOMPARE(boxes.dialogs, 0);
            QVERIFY2(watcher.seen.shown, c.button);
            QCOMPARE(watcher.seen.title, QString::fromUtf8(c.title));
            QCOMPARE(watcher.seen.instruction, QString::fromUtf8(c.instruction));
            QCOMPARE(watcher.seen.steps, QString::fromUtf8(c.steps));
            QCOMPARE(watcher.seen.timeLeft, QStringLiteral("Za vnos imate še 30 s."));
            QCOMPARE(watcher.seen.timeLeftName, watcher.seen.timeLeft);
            QCOMPARE(boxes.texts, QStringList{QString::fromUtf8(c.result)});
            QVERIFY(KeypadWindow() == nullptr);
            for (const fakep11::Call& call : script_->Calls)
                if (call.Function == "C_Login" || call.Function == "C_SetPIN" || call.Function == "C_InitPIN")
                    QVERIFY2(call.PinNull && call.PinLength == 0, call.Function.c_str());
        }
    }

    // The tries of the first secret are in the guidance, and a wrong code's box gives the card's count after
    // the try.
    void aWrongCodeSaysTheTriesTheCardHasNow() {
        WindowFixture f(*script_, {.tokens = KeypadTokens()});
        ModalAnswerer boxes;
        QVERIFY(f.readerSeen());
        QVERIFY(f.insert(kActivated));
        script_->LoginAnswers = {CKR_PIN_INCORRECT};
        module_.hang("C_Login");
        KeypadWatcher watcher([this](QWidget*) { module_.release(); });
        ScriptPinRecords({{{"02"}, {"0A"}, {"03"}, {"03"}}});
        f.press("btPreveriPIN");
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), kWait);
        QCOMPARE(watcher.seen.tries, QStringLiteral("Preostali poizkusi za PIN: 3"));
        QCOMPARE(boxes.texts.front(),
                 QStringLiteral(
                     "Preverjanje PIN ni uspelo! Napačen PIN. Preostali poizkusi: 2. (CKR_PIN_INCORRECT)"));
        QCOMPARE(f.text("lblPin1"), QStringLiteral("Preostali poizkusi: 2"));
    }

    // "Prekini" is clicked while the call waits, and so while every other input is dropped: the wait ends at
    // once, the box says what the reader may still do, and the card is read again once the module lets go.
    void prekiniEndsTheWaitAndTheCardIsReadAgain_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("the button clicked") << false;
        QTest::newRow("Esc") << true;
    }
    void prekiniEndsTheWaitAndTheCardIsReadAgain() {
        QFETCH(bool, escape);
        WindowFixture f(*script_, {.tokens = KeypadTokens()});
        ModalAnswerer boxes;
        QVERIFY(f.readerSeen());
        QVERIFY(f.insert(kActivated));
        module_.hang("C_Login");
        KeypadWatcher watcher([escape](QWidget* window) {
            auto* prekini = window->findChild<QPushButton*>(QStringLiteral("btPrekini"));
            if (escape)
                QTest::keyClick(prekini, Qt::Key_Escape);
            else
                QTest::mouseClick(prekini, Qt::LeftButton);
        });
        ScriptPinRecords(kActivated); // the card read afresh
        f.press("btPreveriPIN");
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), kWait);
        QCOMPARE(boxes.texts.front(),
                 QStringLiteral("Preverjanje PIN prekinjeno! ") +
                     QString::fromStdString(std::string(kalvo::kKeypadStillWaitingText)));
        module_.release(); // the reader lets go
        QVERIFY(f.reportShown());
        QTRY_VERIFY_WITH_TIMEOUT(f.enabled("btPreveriPIN"), kWait);
    }

    // A keypad whose middleware never answers: the call ends at the keypad's limit as a card that does not
    // answer, and the guidance is gone.
    void aKeypadThatNeverAnswersEndsAtItsLimit() {
        WindowFixture f(*script_, {.tokens = KeypadTokens(), .keypadLimit = 800ms});
        ModalAnswerer boxes;
        QVERIFY(f.readerSeen());
        QVERIFY(f.insert(kActivated));
        module_.hang("C_SetPIN");
        KeypadWatcher watcher([](QWidget*) {});
        f.press("btChangePIN");
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), kWait);
        QVERIFY(watcher.seen.shown);
        QCOMPARE(boxes.names.front(), QStringLiteral("ErrorBox"));
        QVERIFY(KeypadWindow() == nullptr);
        QVERIFY(f.window->View().Unanswered);
    }

    // The card taken out while the keypad waits: the middleware answers that the device went, the box says
    // so, and the window asks for a card.
    void aCardPulledWhileTheKeypadWaits() {
        WindowFixture f(*script_, {.tokens = KeypadTokens()});
        ModalAnswerer boxes;
        QVERIFY(f.readerSeen());
        QVERIFY(f.insert(kActivated));
        script_->LoginAnswers = {CKR_DEVICE_REMOVED};
        module_.hang("C_Login");
        KeypadWatcher watcher([this](QWidget*) {
            fakepcsc::RemoveCard(kReader);
            module_.release();
        });
        f.press("btPreveriSPIN");
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), kWait);
        QVERIFY(boxes.texts.front().startsWith(
            QStringLiteral("Preverjanje SPIN ni uspelo! Kartice ni več v čitalniku")));
        QTRY_COMPARE_WITH_TIMEOUT(f.status(), QStringLiteral("Vstavi profesionalno kartico!"), kWait);
    }

    // A reader that claims a keypad it does not have: with the setting on, the PIN dialog asks as before.
    void theSettingAsksInKalvosOwnDialog() {
        {
            ThrowawaySettings settings;
            QVERIFY(!kalvo::IgnoreKeypadSetting());
            kalvo::RegWriteString(QStringLiteral("IgnoreKeypad"), QStringLiteral("1"));
            QVERIFY(kalvo::IgnoreKeypadSetting());
        }
        WindowFixture f(*script_, {.tokens = KeypadTokens(), .ignoreKeypad = true});
        ModalAnswerer boxes;
        boxes.pins.push_back({QStringLiteral("1234")});
        QVERIFY(f.readerSeen());
        QVERIFY(f.insert(kActivated));
        script_->Calls.clear();
        ScriptPinRecords(kActivated);
        f.press("btPreveriPIN");
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), kWait);
        QCOMPARE(boxes.dialogs, 1);
        const auto logins = script_->CallsOf("C_Login");
        QCOMPARE(logins.size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(logins[0].Pin), QStringLiteral("1234"));
    }

    // The countdown: the reader's own time first, then the wait for its answer up to the call's limit.
    void theCountdownSaysHowLongIsLeft() {
        using kalvo::TKeypadWindow;
        QCOMPARE(TKeypadWindow::TimeLeftText(0ms, 60s), QStringLiteral("Za vnos imate še 30 s."));
        QCOMPARE(TKeypadWindow::TimeLeftText(29500ms, 60s), QStringLiteral("Za vnos imate še 1 s."));
        QCOMPARE(TKeypadWindow::TimeLeftText(31s, 60s),
                 QStringLiteral("Čas za vnos je potekel; na odgovor čitalnika čakam še največ 29 s."));
        QCOMPARE(TKeypadWindow::TimeLeftText(0ms, 10s), QStringLiteral("Za vnos imate še 10 s."));
    }
};

QTEST_MAIN(TestKeypadWindow)
#include "keypad_window_test.moc"
