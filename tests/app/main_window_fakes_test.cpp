// Qt Test of TForm1 against the fakes, without pcscd or a middleware: the scripted fake PC/SC library (one
// reader, a version-6 card whose PIN records the test scripts) and the fake PKCS#11 module (the two tokens
// with a certificate each), through a card session the test makes and keeps a hand on (window_fixture.h).
#include "process_platform.h"
#include "stop_requests.h"
#include "window_fixture.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using kalvo::CardSession;
using kalvo::TForm1;
using namespace kalvo::test;
using namespace std::chrono_literals;

namespace {

const QString kUnanswered = QStringLiteral("Kartica se ne odziva. ");
const QString kEntryWarning = QStringLiteral("   POZOR : NAROČITE NOVO KARTICO!");
const QString kQualifiedWarning = QStringLiteral(" POZOR : NAROČITE NOVO KARTICO!");

// A warning line as the box shows it, its end dropped after the warning's own text: the day the certificate
// ends and the days left, which follow the warning and are checked once each for their form.
QString WithoutExpiry(const QString& line) {
    static const QRegularExpression expiry(
        QStringLiteral(" Velja do \\d\\d\\.\\d\\d\\.\\d{4} \\(dni do izteka: \\d+\\)\\.$"));
    QString cut = line;
    const QRegularExpressionMatch match = expiry.match(line);
    if (match.hasMatch())
        cut.truncate(match.capturedStart());
    else
        cut += QStringLiteral(" [no expiry]");
    return cut;
}
QString WithoutExpiries(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.contains(QStringLiteral("POZOR")))
            line = WithoutExpiry(line);
    return lines.join(QLatin1Char('\n'));
}

// A card whose SPIN is activated: PIN 2 tries left, PUK 9, SPIN activated with 3, TPIN used.
constexpr PinRecords kActivatedCard{{{"02"}, {"09"}, {"03"}, {"03"}}};

// Expires in five days from the test's run: the report warns about it.
fakep11::Object ExpiringCertificate(const std::string& holder) {
    return Certificate(holder, std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
                                   std::chrono::days{5});
}

using kalvo::test::ThreadCount;

// The issuer check in the test's hands: every call kept, every certificate answered "cannot tell".
struct IssuerCalls {
    std::vector<std::vector<kalvo::TBytes>> calls;
    kalvo::IssuerCheck Check() {
        return [this](const std::vector<kalvo::TBytes>& der) {
            calls.push_back(der);
            return std::vector<truststore::IssuerInStores>(der.size());
        };
    }
};

// Answers the modal boxes and dialogs as they come up, from a timer, recording each box. A step, when one is
// waiting, gets the next modal widget first and may leave it open (to act while it is open) or answer it
// itself; it returns true when it is done with it.
class ModalSteps : public QObject {
public:
    ModalSteps() {
        connect(&timer_, &QTimer::timeout, this, &ModalSteps::Look);
        timer_.start(5);
    }
    std::deque<std::function<bool(QWidget*)>> steps;
    QStringList texts;
    QStringList detailed;
    QList<QMessageBox::Icon> icons;

    // Records a box and presses its OK button.
    void Answer(QMessageBox* box) {
        texts << box->text();
        detailed << box->detailedText();
        icons << box->icon();
        box->button(QMessageBox::Ok)->click();
    }

private:
    void Look() {
        if (looking_)
            return; // a step that waits runs this timer again
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible() || modal == lastLeftOpen_)
            return;
        looking_ = true;
        if (!steps.empty()) {
            const QPointer<QWidget> guard = modal;
            const bool done = steps.front()(modal);
            if (done)
                steps.pop_front();
            lastLeftOpen_ = done ? nullptr : guard.data();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            Answer(box);
        }
        looking_ = false;
    }
    QTimer timer_;
    bool looking_ = false;
    QPointer<QWidget> lastLeftOpen_;
};

// A call that blocks on the call worker until the test opens it, as a card that does not answer does.
// Shared, so that an abandoned call still reaches it after the test moved on.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<bool> entered = false;

    void Wait() {
        entered = true;
        std::unique_lock lock(mutex);
        opened.wait(lock, [this] { return open; });
    }
    void Open() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

// Lets go of every call the fakes hold after a while, on a thread of its own: when the window's GUI thread
// itself is stuck in a card call, nothing on it would run, and the test would hang instead of failing.
class Watchdog {
public:
    explicit Watchdog(std::function<void()> release, std::chrono::milliseconds after = 8s)
        : thread_([this, release = std::move(release), after] {
              std::unique_lock lock(mutex_);
              if (!wake_.wait_for(lock, after, [this] { return done_; }))
                  release();
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

// The window's handler of an insertion has returned: a slot connected after the window's runs then.
struct HandlerEnds {
    HandlerEnds(CardSession* session, QObject*) {
        kalvo::SessionEvents events;
        events.CardInserted = [this](kalvo::TPCSC&, const std::string&, const kalvo::TBytes&) { ++returned; };
        session->AddListener(std::move(events));
    }
    int returned = 0;
};

} // namespace

class TestMainWindowFakes : public WindowTest {
    Q_OBJECT

    // Lets go of every call the two fakes hold; from any thread.
    void letGo() const {
        fakepcsc::ReleaseBlocked();
        module_.release();
    }
    // Whatever a test left hanging in the fakes is let go, and the abandoned calls have returned, before the
    // next test resets the fakes under them.
    void releaseFakes() {
        letGo();
        QTRY_COMPARE_WITH_TIMEOUT(kalvo::BoundedCall::AbandonedCallsRunning(), 0, kWait);
    }

    void EndTest() override { releaseFakes(); }

private slots:
    void insertionFillsTheWindowAndRemovalEmptiesIt() {
        WindowFixture f(*script_);
        MessageBoxAnswerer boxes;
        QVERIFY(f.session != nullptr && f.window->Initialized());
        QVERIFY(f.readerSeen());
        QVERIFY(!f.detailsEnabled());

        f.insertCard();
        QVERIFY(f.reportShown());
        QVERIFY2(f.memo("meEntry").startsWith(QStringLiteral("Vrsta potrdila : HPC-Entry\n")),
                 qPrintable(f.memo("meEntry")));
        QVERIFY(f.memo("meEntry").contains(QStringLiteral("Digitalno potrdilo : Ana Novak")));
        QVERIFY2(f.memo("meQualified").startsWith(QStringLiteral("Vrsta potrdila : HPC-Qualified\n")),
                 qPrintable(f.memo("meQualified")));
        QVERIFY(f.shown("gbNDP") && f.shown("gbKDP"));
        const std::array<std::array<const char*, 3>, 4> labels{{
            {"lblPin1", "lblPin4", "Preostali poizkusi: 3|Status: OK"},
            {"lblPUK1", "lblPUK4", "Preostali poizkusi: 10|Status: OK"},
            {"lblSPIN1", "lblSPIN4", "Preostali poizkusi: 3|Status: Neaktiviran"},
            {"lblTPIN1", "lblTPIN4", "Preostali poizkusi: 3|Status: Neuporabljen"},
        }};
        for (const auto& [tries, status, expected] : labels)
            QCOMPARE(f.text(tries) + QLatin1Char('|') + f.text(status), QString::fromUtf8(expected));
        QVERIFY(f.enabled("btChangePIN") && !f.enabled("btOdkleniPIN"));
        QVERIFY(f.enabled("btAktivirajSPIN") && !f.enabled("btChangeSPIN"));
        QCOMPARE(fakepcsc::PendingApdus(kReader), std::size_t{0});
        // The certificates were read again for the details, through the same session.
        QTRY_VERIFY_WITH_TIMEOUT(f.detailsEnabled(), kWait);
        QCOMPARE(boxes.texts, QStringList{});

        fakepcsc::RemoveCard(kReader);
        QTRY_VERIFY_WITH_TIMEOUT(f.memo("meEntry").isEmpty() && f.memo("meQualified").isEmpty(), kWait);
        QVERIFY(!f.shown("gbNDP") && !f.shown("gbKDP"));
        for (const char* button : {"btOdkleniPIN", "btChangePIN", "btAktivirajSPIN", "btChangeSPIN"})
            QVERIFY2(!f.enabled(button), button);
        QVERIFY(!f.detailsEnabled());
        // The labels keep what they showed.
        QCOMPARE(f.text("lblPin1"), QStringLiteral("Preostali poizkusi: 3"));
        QCOMPARE(boxes.texts, QStringList{});
    }

    // A card call runs on the call worker while the GUI thread waits: the window repaints and says that it is
    // busy, takes no input, and the card events wait, the monitor's polls included, until the call has ended.
    void cardEventsWaitWhileACallRuns() {
        WindowFixture f(*script_);
        MessageBoxAnswerer boxes;
        QVERIFY(f.readerSeen());
        f.insertCard();
        QVERIFY(f.reportShown());

        int removals = 0;
        int removalsInCall = 0;
        bool inCall = false;
        kalvo::SessionEvents removed;
        removed.CardRemoved = [&](kalvo::TPCSC&, const std::string&) {
            ++removals;
            removalsInCall += inCall ? 1 : 0;
        };
        f.session->AddListener(std::move(removed));
        auto gate = std::make_shared<Gate>();
        std::thread::id callThread;
        int paints = 0;
        kalvo::TCardState stateInCall = kalvo::TCardState::csUnknown;
        bool busyShown = false;
        bool busyCursor = false;
        QPlainTextEdit* memo = f.child<QPlainTextEdit>("meEntry");
        struct PaintCounter : QObject {
            int& paints;
            explicit PaintCounter(int& p) : paints(p) {}
            bool eventFilter(QObject*, QEvent* event) override {
                paints += event->type() == QEvent::Paint ? 1 : 0;
                return false;
            }
        } counter(paints);
        memo->viewport()->installEventFilter(&counter);

        // What happens while the call waits, from the waiting loop: the card is pulled, the window is asked
        // to repaint and clicked and typed at.
        QTimer::singleShot(50, f.window.get(), [&] {
            fakepcsc::RemoveCard(kReader);
            memo->viewport()->update();
            QTest::mouseClick(f.child<QPushButton>("btPreveriPIN"), Qt::LeftButton);
            QTest::keyClick(f.window.get(), Qt::Key_F10);
        });
        QTimer::singleShot(800, f.window.get(), [&] {
            busyShown = f.child<QLabel>("lbBusy")->isVisible();
            busyCursor = QApplication::overrideCursor() != nullptr &&
                         QApplication::overrideCursor()->shape() == Qt::BusyCursor;
            // Not polled: the monitor's reader still holds the card it saw before the call.
            stateInCall = f.window->PCSC()->GetPCSCReader(kReader)->CardState();
            gate->Open();
        });
        inCall = true;
        f.session->Call("a test's call", [gate, &callThread](kalvo::TCardContext&, kalvo::TokenAccess&) {
            callThread = std::this_thread::get_id();
            gate->Wait();
        });
        inCall = false;
        QVERIFY(callThread != std::this_thread::get_id());
        QVERIFY2(paints > 0, "no repaint while the call ran");
        QVERIFY(busyShown);
        QVERIFY(busyCursor);
        QCOMPARE(stateInCall, kalvo::TCardState::csAvailable);
        QCOMPARE(removalsInCall, 0);
        QVERIFY(!f.memo("meEntry").isEmpty());
        // The click reached no button: no PIN dialog came up.
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(removals, 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(f.memo("meEntry").isEmpty(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!f.child<QLabel>("lbBusy")->isVisible(), kWait);
        QCOMPARE(QApplication::overrideCursor(), nullptr);
        QCOMPARE(boxes.texts, QStringList{});
    }

    // Stopping the monitor from inside one of its handlers (as closing the window from a box of the report
    // would) leaves the manager alive until the handler has returned; its worker is stopped afterwards.
    void stopInsideAHandlerFreesTheMonitorAfterIt() {
        WindowFixture f(*script_);
        MessageBoxAnswerer boxes;
        QVERIFY(f.readerSeen());

        bool handled = false;
        bool stoppedInside = false;
        std::size_t readersAfterStop = 0;
        int threadsAfterStop = 0;
        kalvo::SessionEvents inserted;
        inserted.CardInserted = [&](kalvo::TPCSC& sender, const std::string&, const kalvo::TBytes&) {
            f.window->StopCardMonitor();
            stoppedInside = f.window->PCSC() == nullptr && !f.window->Initialized();
            // Still the live manager with its reader, and its worker still runs.
            readersAfterStop = sender.ReaderList().size();
            threadsAfterStop = ThreadCount();
            handled = true;
        };
        f.session->AddListener(std::move(inserted));
        f.insertCard();
        QTRY_VERIFY_WITH_TIMEOUT(handled, kWait);
        QVERIFY(stoppedInside);
        QCOMPARE(readersAfterStop, std::size_t{1});
        QTRY_VERIFY_WITH_TIMEOUT(ThreadCount() < threadsAfterStop, kWait);
    }

    // The report's boxes come over a window that shows all of the card: memos, PIN states, buttons, the
    // certificates for the details and the issuer check; each line of the box says which certificate it is
    // about.
    void theExpiryBoxComesOverAFilledWindow() {
        IssuerCalls issuers;
        WindowFixture f(*script_, {.check = issuers.Check()});
        script_->Slots[0].Objects = {ExpiringCertificate("Ana Novak")};
        script_->Slots[1].Objects = {Certificate("Ana Novak"), ExpiringCertificate("Ana Novak (podpis)")};
        ModalSteps boxes;
        QStringList labelsAtBox;
        std::array<bool, 4> buttonsAtBox{};
        bool detailsAtBox = false;
        std::size_t checksAtBox = 0;
        boxes.steps.push_back([&](QWidget* modal) {
            for (const char* label : {"lblPin1", "lblPin4", "lblPUK1", "lblSPIN4", "lblTPIN1", "lblTPIN4"})
                labelsAtBox << f.text(label);
            buttonsAtBox = {f.enabled("btChangePIN"), f.enabled("btOdkleniPIN"), f.enabled("btAktivirajSPIN"),
                            f.enabled("btChangeSPIN")};
            detailsAtBox = f.detailsEnabled();
            checksAtBox = issuers.calls.size();
            boxes.Answer(qobject_cast<QMessageBox*>(modal));
            return true;
        });
        QVERIFY(f.readerSeen());
        f.insertCard();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, kWait);
        QCOMPARE(
            labelsAtBox,
            (QStringList{QStringLiteral("Preostali poizkusi: 3"), QStringLiteral("Status: OK"),
                         QStringLiteral("Preostali poizkusi: 10"), QStringLiteral("Status: Neaktiviran"),
                         QStringLiteral("Preostali poizkusi: 3"), QStringLiteral("Status: Neuporabljen")}));
        QCOMPARE(buttonsAtBox, (std::array<bool, 4>{true, false, true, false}));
        QVERIFY(detailsAtBox);
        QCOMPARE(checksAtBox, std::size_t{1});
        QCOMPARE(WithoutExpiries(boxes.texts.front()),
                 QStringLiteral("HPC-Entry, Ana Novak:") + kEntryWarning + QLatin1Char('\n') +
                     QStringLiteral("HPC-Qualified, Ana Novak (podpis):") + kQualifiedWarning);
        QCOMPARE(boxes.detailed.front(), QString());
        QCOMPARE(boxes.icons.front(), QMessageBox::NoIcon);
        QTest::qWait(200);
        QCOMPARE(boxes.texts.size(), 1);
    }

    // Hundreds of warnings come in one box, answered with one key; the box lists the first ones and holds
    // all of them in its scrolling details.
    void allWarningsOfAReportComeInOneBox() {
        WindowFixture f(*script_);
        constexpr int kPerToken = 300;
        for (fakep11::Slot& slot : script_->Slots) {
            slot.Objects.clear();
            for (int i = 0; i < kPerToken; ++i)
                slot.Objects.push_back(ExpiringCertificate(slot.Label + " " + std::to_string(i)));
        }
        ModalSteps boxes;
        QVERIFY(f.readerSeen());
        f.insertCard();
        QVERIFY(f.reportShown());
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, kWait);
        QTest::qWait(300);
        QCOMPARE(boxes.texts.size(), 1);

        const QStringList shown = boxes.texts.front().split(QLatin1Char('\n'));
        QCOMPARE(shown.size(), 11);
        QCOMPARE(WithoutExpiry(shown.front()), QStringLiteral("HPC-Entry, HPC-Entry 0:") + kEntryWarning);
        QCOMPARE(WithoutExpiry(shown.at(9)), QStringLiteral("HPC-Entry, HPC-Entry 9:") + kEntryWarning);
        QCOMPARE(shown.back(), QStringLiteral("… in še 590 opozoril (vsa so našteta v podrobnostih)."));
        const QStringList all = boxes.detailed.front().split(QLatin1Char('\n'));
        QCOMPARE(all.size(), 2 * kPerToken);
        QCOMPARE(WithoutExpiry(all.at(kPerToken - 1)),
                 QStringLiteral("HPC-Entry, HPC-Entry 299:") + kEntryWarning);
        QCOMPARE(WithoutExpiry(all.at(kPerToken)),
                 QStringLiteral("HPC-Qualified, HPC-Qualified 0:") + kQualifiedWarning);
        QCOMPARE(WithoutExpiry(all.back()),
                 QStringLiteral("HPC-Qualified, HPC-Qualified 299:") + kQualifiedWarning);
    }

    // Card A's box is open; A is pulled and B put in; then the box is answered. The window then shows B, in
    // full and alone: its own report, PIN states and certificates.
    void aCardSwappedUnderTheBoxIsReportedAfresh() {
        IssuerCalls issuers;
        WindowFixture f(*script_, {.check = issuers.Check()});
        script_->Slots[0].Objects = {ExpiringCertificate("Ana Novak")};
        ModalSteps boxes;
        const std::vector<fakep11::Slot> cardB{Token(1, "HPC-Entry", "Bor Kos", "0099999999"),
                                               Token(2, "HPC-Qualified", "Bor Kos", "0099999999")};
        boxes.steps.push_back([&](QWidget* modal) {
            fakepcsc::RemoveCard(kReader);
            // Delivered inside the box, it empties the window.
            if (!QTest::qWaitFor([&] { return f.memo("meEntry").isEmpty(); }, kWait))
                return false;
            script_->Slots = cardB;
            f.insertCard(kActivatedCard);
            if (!f.readerShows(kalvo::TCardState::csAvailable))
                return false;
            QTest::qWait(300); // the insertion reaches the queue, and is dropped there, inside the box
            boxes.Answer(qobject_cast<QMessageBox*>(modal));
            return true;
        });
        QVERIFY(f.readerSeen());
        f.insertCard();
        QTRY_VERIFY_WITH_TIMEOUT(boxes.steps.empty(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(f.memo("meEntry").contains(QStringLiteral("Bor Kos")), kWait);
        QVERIFY(!f.memo("meEntry").contains(QStringLiteral("Ana Novak")));
        QVERIFY(f.memo("meQualified").contains(QStringLiteral("Serijska številka : 0099999999")));
        QTRY_COMPARE_WITH_TIMEOUT(f.text("lblSPIN4"), QStringLiteral("Status: Aktiviran"), kWait);
        QCOMPARE(f.text("lblPin1"), QStringLiteral("Preostali poizkusi: 2"));
        QVERIFY(f.enabled("btChangeSPIN") && !f.enabled("btAktivirajSPIN"));
        // The certificates kept for the details and checked are B's.
        QTRY_VERIFY_WITH_TIMEOUT(f.detailsEnabled(), kWait);
        QCOMPARE(issuers.calls.size(), std::size_t{2});
        QVERIFY(issuers.calls.back() == (std::vector<kalvo::TBytes>{script_->Slots[0].Objects[0].Value,
                                                                    script_->Slots[1].Objects[0].Value}));
        QCOMPARE(fakepcsc::PendingApdus(kReader), std::size_t{0});
        QCOMPARE(boxes.texts.size(), 1);
    }

    // A card pulled while its report's box is open is simply gone: the window is empty after the box and
    // nothing of the card is read again (the module would answer CKR_TOKEN_NOT_PRESENT).
    void aCardPulledUnderTheBoxIsGone() {
        IssuerCalls issuers;
        WindowFixture f(*script_, {.check = issuers.Check()});
        script_->Slots[0].Objects = {ExpiringCertificate("Ana Novak")};
        ModalSteps boxes;
        std::size_t moduleCallsAtAnswer = 0;
        boxes.steps.push_back([&](QWidget* modal) {
            fakepcsc::RemoveCard(kReader);
            script_->OpenSessionRv = CKR_TOKEN_NOT_PRESENT;
            if (!QTest::qWaitFor([&] { return f.memo("meEntry").isEmpty(); }, kWait))
                return false;
            moduleCallsAtAnswer = script_->Calls.size();
            boxes.Answer(qobject_cast<QMessageBox*>(modal));
            return true;
        });
        QVERIFY(f.readerSeen());
        f.insertCard();
        QTRY_VERIFY_WITH_TIMEOUT(boxes.steps.empty(), kWait);
        QTest::qWait(300);
        QVERIFY2(!f.status().contains(QStringLiteral("CKR_")), qPrintable(f.status()));
        QCOMPARE(f.memo("meEntry"), QString());
        QCOMPARE(f.memo("meQualified"), QString());
        QVERIFY(!f.shown("gbNDP") && !f.shown("gbKDP"));
        QVERIFY(!f.detailsEnabled());
        QCOMPARE(script_->Calls.size(), moduleCallsAtAnswer);
        QCOMPARE(boxes.texts.size(), 1);
        QCOMPARE(issuers.calls.size(), std::size_t{1}); // the check ran before the box, on the card shown
    }

    // A card or middleware that does not answer: after the limit the window says so in a box and is usable
    // again; nothing of the card is shown and no PIN operation offered until the card is put in again.
    void aCardThatDoesNotAnswerIsGivenUp_data() {
        QTest::addColumn<QString>("where");
        QTest::addRow("the report, in the middleware") << QStringLiteral("C_OpenSession");
        QTest::addRow("the PIN records, in PC/SC") << QStringLiteral("SCardTransmit");
    }
    void aCardThatDoesNotAnswerIsGivenUp() {
        QFETCH(QString, where);
        const bool pcsc = where.startsWith(QLatin1String("SCard"));
        WindowFixture f(*script_, {.callLimit = 400ms});
        // Were the GUI thread stuck in the call, nothing of the test would run any more: this lets go of it.
        const Watchdog watchdog([this] { letGo(); });
        ModalSteps boxes;
        HandlerEnds handler(f.session, f.window.get());
        QVERIFY(f.readerSeen());
        if (pcsc)
            fakepcsc::BlockCalls(where.toStdString());
        else
            module_.hang(qPrintable(where));
        QElapsedTimer clock;
        clock.start();
        f.insertCard();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, kWait);
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(boxes.texts.front().startsWith(kUnanswered), qPrintable(boxes.texts.front()));
        QCOMPARE(boxes.icons.front(), QMessageBox::Critical);
        QVERIFY2(elapsed < 3000, qPrintable(QString::number(elapsed)));
        QTRY_COMPARE_WITH_TIMEOUT(handler.returned, 1, kWait);
        // Still stuck, on its own thread.
        QCOMPARE(pcsc ? int(fakepcsc::BlockedCalls()) : module_.hanging(), 1);
        QCOMPARE(kalvo::BoundedCall::AbandonedCallsRunning(), 1);
        QCOMPARE(f.memo("meEntry"), QString());
        QCOMPARE(f.placeholder("meEntry"), QStringLiteral("Vstavi profesionalno kartico!"));
        QVERIFY(!f.shown("gbNDP") && !f.shown("gbKDP"));
        for (const char* button : {"btOdkleniPIN", "btChangePIN", "btAktivirajSPIN", "btChangeSPIN"})
            QVERIFY2(!f.enabled(button), button);
        QVERIFY(!f.detailsEnabled());
        QVERIFY(f.session->Unread(kReader));
        QVERIFY(!f.session->Calling());
        QCOMPARE(QApplication::overrideCursor(), nullptr);

        // The stuck call returns at last, into what it was given; the window takes no notice.
        fakepcsc::RemoveCard(kReader);
        if (!pcsc) {
            module_.release();
            QTRY_COMPARE_WITH_TIMEOUT(kalvo::BoundedCall::AbandonedCallsRunning(), 0, kWait);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!f.session->Unread(kReader), kWait);
        fakepcsc::ReleaseBlocked();
        QTRY_COMPARE_WITH_TIMEOUT(kalvo::BoundedCall::AbandonedCallsRunning(), 0, kWait);
        QCOMPARE(boxes.texts.size(), 1);
        fakepcsc::ClearCalls();

        // Put in again, the card is read afresh, on a fresh token access.
        f.insertCard();
        QVERIFY(f.reportShown());
        QCOMPARE(f.text("lblTPIN4"), QStringLiteral("Status: Neuporabljen"));
        QTRY_VERIFY_WITH_TIMEOUT(f.detailsEnabled(), kWait);
        QCOMPARE(boxes.texts.size(), 1);
    }

    // SIGTERM (as SIGINT and SIGHUP) closes the window within two seconds whatever it is doing: the handler
    // that runs returns, its boxes closed and its call given up.
    void aStopRequestClosesTheWindowInEveryState_data() {
        QTest::addColumn<QString>("state");
        QTest::addRow("a box of the report is open") << QStringLiteral("box");
        QTest::addRow("a card call does not return") << QStringLiteral("call");
        QTest::addRow("Mirtan runs") << QStringLiteral("mirtan");
    }
    void aStopRequestClosesTheWindowInEveryState() {
        QFETCH(QString, state);
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("mirtan"));
        qputenv("KALVO_STAND_IN_RECORD", record.toLocal8Bit());
        qputenv("KALVO_STAND_IN_MS", "20000");
        WindowFixture f(*script_, {.mirtan = QStringLiteral(KALVO_STAND_IN)});
        const Watchdog watchdog([this] { letGo(); });
        script_->Slots[0].Objects = {ExpiringCertificate("Ana Novak")};
        // As the program's main does: a request reaches the window through a queued call.
        QPointer<TForm1> window = f.window.get();
        const kalvo::StopRequests stops([window] {
            QMetaObject::invokeMethod(
                window, [window] { window->StopRequested(); }, Qt::QueuedConnection);
        });
        ModalSteps boxes;
        bool boxOpen = false;
        boxes.steps.push_back([&](QWidget*) {
            boxOpen = true;
            return false; // left open
        });
        HandlerEnds handler(f.session, f.window.get());
        bool mirtanReturned = false;
        QVERIFY(f.readerSeen());
        // The request is sent from a timer, as it comes from outside: the window's handler, with its box or
        // its wait, runs on the stack of this test's wait, which goes on only once the handler has returned.
        QElapsedTimer clock;
        QTimer request;
        const auto reached = [&] {
            if (state == QLatin1String("box"))
                return boxOpen;
            if (state == QLatin1String("call"))
                return fakepcsc::BlockedCalls() == 1;
            return QFile::exists(record);
        };
        QObject::connect(&request, &QTimer::timeout, f.window.get(), [&] {
            if (clock.isValid() || !reached())
                return;
            QTest::qWait(100);
            clock.start();
            kalvo::test::SendStopRequest();
        });
        request.start(10);
        if (state == QLatin1String("call"))
            fakepcsc::BlockCalls("SCardTransmit");
        if (state == QLatin1String("mirtan")) {
            QTimer::singleShot(0, f.window.get(), [&] {
                f.child<QAction>("NamestiORVAcertifikate1")->trigger();
                mirtanReturned = true;
            });
        } else {
            f.insertCard();
        }
        const auto ended = [&] {
            const bool returned = state == QLatin1String("mirtan") ? mirtanReturned : handler.returned == 1;
            return returned && !f.window->isVisible() && QApplication::activeModalWidget() == nullptr;
        };
        const bool endedInTime = QTest::qWaitFor(ended, 3 * kWait);
        QVERIFY(endedInTime);
        QVERIFY(clock.isValid());
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!f.window->Initialized());
        // Nothing more came up once the request was taken: no box about the call, no further box.
        QVERIFY2(boxes.texts.isEmpty(), qPrintable(boxes.texts.join(QLatin1Char('|'))));
        fakepcsc::RemoveCard(kReader);
    }
};

QTEST_MAIN(TestMainWindowFakes)
#include "main_window_fakes_test.moc"
