// Qt Test of the window on a reader with a PIN keypad, against the real peers: the private pcscd, the virtual
// card and the simulated middleware, whose keypad (KALVO_SIM_KEYPAD) takes the codes the test appends to its
// file. Every operation, a wrong code, "Prekini", the reader's time-out, a keypad that never answers and a
// card pulled while the keypad waits; the PIN states shown are the ones read from the card after each try.
#include "card_session.h"
#include "main_window.h"
#include "services_support.h"
#include "virtual_card.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using kalvo::test::ModalAnswerer;
using namespace std::chrono_literals;

namespace {

constexpr int kWait = 15000;
constexpr const char* kAtrV6 = "3B7F96000080318065B085040120F20002829000";

QString Tries(int n) {
    return QStringLiteral("Preostali poizkusi: %1").arg(n);
}

QWidget* KeypadWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("frKeypad") && widget->isVisible())
            return widget;
    return nullptr;
}

// Runs act once the guidance is shown, that is once the keypad waits.
class OnGuidance : public QObject {
public:
    explicit OnGuidance(std::function<void(QWidget*)> act) : act_(std::move(act)) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (QWidget* window = KeypadWindow(); window != nullptr && !done) {
                done = true;
                act_(window);
            }
        });
        timer_.start(10);
    }
    bool done = false;

private:
    std::function<void(QWidget*)> act_;
    QTimer timer_;
};

// The window over the simulated middleware, with a fresh card of its own.
class Fixture {
public:
    explicit Fixture(kalvo::sim::CardProfile profile,
                     std::chrono::milliseconds keypadLimit = kalvo::kKeypadCallLimit) {
        kalvo::sim::WriteProfile(profile, dir / "card.json");
        kalvo::TForm1Options options;
        options.ModulePath = GCLIB_MODULE;
        options.IssuerOidArc = KALVO_ISSUER_OID_ARC;
        options.IgnoreKeypad = false;
        options.KeypadLimit = keypadLimit;
        options.MakeSession = [](kalvo::SessionHost host) {
            return std::make_unique<kalvo::CardSession>(std::move(host));
        };
        window = std::make_unique<kalvo::TForm1>(options);
        window->show();
        card = std::make_unique<kalvo::sim::VirtualCard>(dir / "card.json", dir / "state.json");
    }
    ~Fixture() {
        window.reset();
        card.reset();
    }
    template <class T> T* child(const char* name) const { return window->findChild<T*>(QLatin1String(name)); }
    QString text(const char* label) const { return child<QLabel>(label)->text(); }
    bool enabled(const char* button) const { return child<QPushButton>(button)->isEnabled(); }
    void press(const char* button) { QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton); }
    [[nodiscard]] bool reportShown() {
        return QTest::qWaitFor(
            [&] {
                return !child<QPlainTextEdit>("meEntry")->toPlainText().isEmpty() &&
                       text("lblPin1") != QLatin1String("HPC");
            },
            kWait);
    }

    kalvo::test::ThrowawaySettings settings;
    kalvo::sim::TempDir dir;
    std::unique_ptr<kalvo::TForm1> window;
    std::unique_ptr<kalvo::sim::VirtualCard> card;
};

kalvo::sim::CardProfile NewCard() {
    return kalvo::sim::MakeHpcProfile(kAtrV6);
}

} // namespace

class TestKeypadSim : public QObject {
    Q_OBJECT

    kalvo::sim::TempDir keypadDir_;
    std::string keypad_;

    // The codes the reader's keys give, appended: the module counts the lines it took for the life of the
    // process, which loads it once.
    void Type(const std::vector<std::string>& codes) {
        std::string lines;
        for (const std::string& code : codes)
            lines += code + "\n";
        std::ofstream(keypad_, std::ios::app) << lines;
    }

    // One operation: its codes typed once the guidance shows, its box's text.
    QString Run(Fixture& f, ModalAnswerer& boxes, const char* button, const std::vector<std::string>& codes) {
        const qsizetype before = boxes.texts.size();
        OnGuidance typist([&](QWidget*) { Type(codes); });
        f.press(button);
        if (!QTest::qWaitFor([&] { return boxes.texts.size() > before; }, kWait))
            return QStringLiteral("(no box)");
        return typist.done ? boxes.texts.back() : QStringLiteral("(no guidance)");
    }

private slots:
    void initTestCase() {
        kalvo::test::QuietOffscreenPluginWarnings();
        keypad_ = (keypadDir_ / "keypad").string();
        std::ofstream{keypad_};
        qputenv("KALVO_SIM_KEYPAD", QByteArray::fromStdString(keypad_));
        qunsetenv("KALVO_SIM_KEYPAD_TIMEOUT_MS");
    }

    // A card's life on the keypad: each operation's box, and the states read from the card after it.
    void everyOperationOnTheKeypad() {
        kalvo::sim::CardProfile profile = NewCard();
        profile.secrets[kalvo::sim::Secret::Pin].triesLeft = 0; // locked: the unblocking is offered
        Fixture f(profile);
        ModalAnswerer boxes;
        QVERIFY(f.reportShown());
        QCOMPARE(f.text("lblPin1"), Tries(0));
        QCOMPARE(Run(f, boxes, "btOdkleniPIN", {"12345678", "4321", "4321"}),
                 QStringLiteral("Odklepanje PIN uspelo!"));
        QTRY_COMPARE_WITH_TIMEOUT(f.text("lblPin1"), Tries(3), kWait);
        QCOMPARE(Run(f, boxes, "btPreveriPIN", {"4321"}), QStringLiteral("Preverjanje PIN uspelo!"));
        QCOMPARE(Run(f, boxes, "btChangePIN", {"4321", "5678", "5678"}),
                 QStringLiteral("Spreminjanje PIN uspelo!"));
        QCOMPARE(Run(f, boxes, "btPreveriPIN", {"5678"}), QStringLiteral("Preverjanje PIN uspelo!"));
        QCOMPARE(Run(f, boxes, "btAktivirajSPIN", {"24681357", "112233", "112233"}),
                 QStringLiteral("Aktiviranje KDP uspelo!"));
        QTRY_VERIFY_WITH_TIMEOUT(f.enabled("btPreveriSPIN"), kWait);
        QCOMPARE(Run(f, boxes, "btPreveriSPIN", {"112233"}), QStringLiteral("Preverjanje SPIN uspelo!"));
        QCOMPARE(Run(f, boxes, "btChangeSPIN", {"112233", "654321", "654321"}),
                 QStringLiteral("Spreminjanje SPIN uspelo!"));
        QCOMPARE(Run(f, boxes, "btPreveriSPIN", {"654321"}), QStringLiteral("Preverjanje SPIN uspelo!"));
        QCOMPARE(boxes.names.count(QStringLiteral("ErrorBox")), 0);
    }

    void aWrongCodeSpendsATry() {
        Fixture f(NewCard());
        ModalAnswerer boxes;
        QVERIFY(f.reportShown());
        QCOMPARE(Run(f, boxes, "btPreveriPIN", {"9999"}),
                 QStringLiteral(
                     "Preverjanje PIN ni uspelo! Napačen PIN. Preostali poizkusi: 2. (CKR_PIN_INCORRECT)"));
        QCOMPARE(f.text("lblPin1"), Tries(2));
    }

    // "Prekini" ends the wait while the reader still waits; once its cancel key is pressed the card is read
    // again, and the next operation works.
    void prekiniThenTheReadersCancelKey() {
        Fixture f(NewCard());
        ModalAnswerer boxes;
        QVERIFY(f.reportShown());
        OnGuidance prekini([](QWidget* window) {
            QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("btPrekini")), Qt::LeftButton);
        });
        // The reader's own cancel key, pressed while the box is read; the box is answered at the next look.
        boxes.steps.push_back([this](QWidget*) {
            Type({"cancel"});
            return true;
        });
        f.press("btPreveriPIN");
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), kWait);
        QVERIFY(prekini.done);
        QCOMPARE(boxes.texts.front(),
                 QStringLiteral("Preverjanje PIN prekinjeno! ") +
                     QString::fromStdString(std::string(kalvo::kKeypadStillWaitingText)));
        QVERIFY(f.reportShown());
        QCOMPARE(f.text("lblPin1"), Tries(3));
        QCOMPARE(Run(f, boxes, "btPreveriPIN", {"1234"}), QStringLiteral("Preverjanje PIN uspelo!"));
    }

    // Nothing typed: the reader's time-out ends the entry, no try is spent.
    void theReadersTimeOut() {
        Fixture f(NewCard());
        ModalAnswerer boxes;
        QVERIFY(f.reportShown());
        qputenv("KALVO_SIM_KEYPAD_TIMEOUT_MS", "1500");
        const QString text = Run(f, boxes, "btPreveriPIN", {});
        qunsetenv("KALVO_SIM_KEYPAD_TIMEOUT_MS");
        QCOMPARE(text, QStringLiteral(
                           "Preverjanje PIN prekinjeno! Vnos na tipkovnici čitalnika je bil preklican ali "
                           "pa je čas za vnos potekel. (CKR_FUNCTION_CANCELED)"));
        QCOMPARE(f.text("lblPin1"), Tries(3));
    }

    // The middleware never answers within the keypad's limit: a card that does not answer.
    void aKeypadPastItsLimit() {
        Fixture f(NewCard(), 1500ms);
        ModalAnswerer boxes;
        QVERIFY(f.reportShown());
        Run(f, boxes, "btPreveriPIN", {});
        QCOMPARE(boxes.names.value(0), QStringLiteral("ErrorBox"));
        QVERIFY(f.window->View().Unanswered);
        QVERIFY(KeypadWindow() == nullptr);
        Type({"cancel"}); // let the abandoned call end
    }

    void aCardPulledWhileTheKeypadWaits() {
        Fixture f(NewCard());
        ModalAnswerer boxes;
        QVERIFY(f.reportShown());
        OnGuidance pull([&f](QWidget*) { f.card.reset(); });
        f.press("btPreveriPIN");
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), kWait);
        QVERIFY(pull.done);
        QVERIFY2(boxes.texts.front().startsWith(
                     QStringLiteral("Preverjanje PIN ni uspelo! Kartice ni več v čitalniku")),
                 qPrintable(boxes.texts.front()));
    }
};

QTEST_MAIN(TestKeypadSim)
#include "keypad_sim_test.moc"
