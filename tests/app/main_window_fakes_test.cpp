// Qt Test of TForm1 against the fakes, without pcscd or a middleware: the scripted fake PC/SC library (one
// reader, a version-6 card whose PIN records the test scripts) and the fake PKCS#11 module (the two tokens
// with a certificate each), through a card session the test makes and keeps a hand on.
#include "card_session.h"
#include "dynamic_library.h"
#include "fake_pcsc.h"
#include "fake_pkcs11.h"
#include "main_window.h"
#include "services_support.h"
#include "test_certificates.h"

#include <QAction>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <array>
#include <memory>
#include <string>
#include <vector>

using kalvo::CardSession;
using kalvo::TForm1;

namespace {

constexpr int kWait = 5000; // ms; the fakes answer at once, the monitor looks every 100 ms
constexpr const char* kReader = "Fake Reader 00 00";
constexpr const char* kAtrV6 = "3B88800100000211778191007D";
constexpr const char* kSelect6 = "00 A4 04 0C 0C A0 00 00 00 18 40 00 00 01 63 42 00";

// One PIN record as a version-6 card gives it: SELECT, GET DATA (61 07), GET RESPONSE with DF21.
void ScriptPinRecord(const std::string& keyRef, const std::string& tries, const std::string& state) {
    fakepcsc::ExpectApdu(kReader, kSelect6, "90 00");
    fakepcsc::ExpectApdu(
        kReader, "00 CB 00 FF 10 A0 0E 83 01 " + keyRef + " 8C 80 DF 21 80 DF 27 80 DF 28 80", "61 07");
    fakepcsc::ExpectApdu(kReader, "00 C0 00 00 07", "DF 21 04 " + tries + " 00 " + state + " 00 90 00");
}

// The four records of a new card, in the order they are read: PIN and PUK usable, SPIN not activated, TPIN
// not used.
void ScriptNewCard() {
    ScriptPinRecord("11", "03", "00");
    ScriptPinRecord("81", "0A", "00");
    ScriptPinRecord("82", "03", "01");
    ScriptPinRecord("83", "03", "00");
}

fakep11::Slot Token(CK_SLOT_ID id, const char* label, const char* holder) {
    kalvo::testing::CertificateSpec spec;
    spec.Subject = {{"CN", holder}};
    spec.NotBefore = kalvo::testing::Wall(2024, 1, 1);
    spec.NotAfter = kalvo::testing::Wall(2040, 1, 1);
    fakep11::Slot slot;
    slot.Id = id;
    slot.Label = label;
    slot.Model = "HPC v6";
    slot.SerialNumber = "0012345678";
    slot.Objects = {
        {CKO_CERTIFICATE, sizeof(CK_ULONG), CKC_X_509, kalvo::testing::MakeCertificate(spec), CKR_OK}};
    return slot;
}

int ThreadCount() {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// The window over the fakes, with an empty reader and the module's two tokens; the session is the test's.
class Fixture {
public:
    explicit Fixture(fakep11::Script& module) {
        fakepcsc::Reset();
        fakepcsc::AddReader(kReader);
        module.Reset();
        module.Slots = {Token(1, "HPC-Entry", "Ana Novak"), Token(2, "HPC-Qualified", "Ana Novak")};
        kalvo::TForm1Options options;
        options.ModulePath = KALVO_FAKE_PKCS11_PATH;
        options.IssuerOidArc = KALVO_ISSUER_OID_ARC;
        options.MakeSession = [this] {
            auto made = std::make_unique<CardSession>(FAKE_PCSC_PATH);
            session = made.get();
            return made;
        };
        window = std::make_unique<TForm1>(options);
        window->show();
    }
    ~Fixture() { window.reset(); }

    template <class T> T* child(const char* name) const { return window->findChild<T*>(QLatin1String(name)); }
    QString memo(const char* name) const { return child<QPlainTextEdit>(name)->toPlainText(); }
    QString text(const char* label) const { return child<QLabel>(label)->text(); }
    bool enabled(const char* button) const { return child<QPushButton>(button)->isEnabled(); }
    bool shown(const char* box) const { return child<QGroupBox>(box)->isVisible(); }
    [[nodiscard]] bool readerSeen() const {
        return QTest::qWaitFor([&] { return window->PCSC()->GetPCSCReader(kReader) != nullptr; }, kWait);
    }
    [[nodiscard]] bool reportShown() const {
        return QTest::qWaitFor(
            [&] { return !memo("meEntry").isEmpty() && text("lblTPIN4") != QLatin1String("ATR"); }, kWait);
    }

    kalvo::test::ThrowawaySettings settings;
    CardSession* session = nullptr;
    std::unique_ptr<TForm1> window;
};

} // namespace

class TestMainWindowFakes : public QObject {
    Q_OBJECT

    void* module_ = nullptr;
    fakep11::Script* script_ = nullptr;

private slots:
    void initTestCase() {
        kalvo::test::QuietOffscreenPluginWarnings();
        // Loaded here as well, so that its script outlives each token storage that loads and unloads it.
        module_ = kalvo::OpenSharedLibrary(KALVO_FAKE_PKCS11_PATH);
        QVERIFY(module_ != nullptr);
        script_ = reinterpret_cast<fakep11::Script* (*)()>(
            kalvo::SharedLibrarySymbol(module_, "fake_pkcs11_script"))();
        QVERIFY(script_ != nullptr);
    }
    void cleanupTestCase() { kalvo::CloseSharedLibrary(module_); }

    void cleanup() {
        const std::vector<std::string> unexpected = fakepcsc::Unexpected();
        QVERIFY2(unexpected.empty(), unexpected.empty() ? "" : unexpected.front().c_str());
    }

    void insertionFillsTheWindowAndRemovalEmptiesIt() {
        Fixture f(*script_);
        kalvo::test::MessageBoxAnswerer boxes;
        QVERIFY(f.session != nullptr && f.window->Initialized());
        QVERIFY(f.readerSeen());
        QVERIFY(!f.child<QAction>("PodrobnostiPotrdila1")->isEnabled());

        ScriptNewCard();
        fakepcsc::InsertCard(kReader, kAtrV6);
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
        QTRY_VERIFY_WITH_TIMEOUT(f.child<QAction>("PodrobnostiPotrdila1")->isEnabled(), kWait);
        QCOMPARE(boxes.texts, QStringList{});

        fakepcsc::RemoveCard(kReader);
        QTRY_VERIFY_WITH_TIMEOUT(f.memo("meEntry").isEmpty() && f.memo("meQualified").isEmpty(), kWait);
        QVERIFY(!f.shown("gbNDP") && !f.shown("gbKDP"));
        for (const char* button : {"btOdkleniPIN", "btChangePIN", "btAktivirajSPIN", "btChangeSPIN"})
            QVERIFY2(!f.enabled(button), button);
        QVERIFY(!f.child<QAction>("PodrobnostiPotrdila1")->isEnabled());
        // The labels keep what they showed.
        QCOMPARE(f.text("lblPin1"), QStringLiteral("Preostali poizkusi: 3"));
        QCOMPARE(boxes.texts, QStringList{});
    }

    // A removal that comes while a card or token call runs is delivered when the call has ended, not inside
    // it, though the call lets the event loop run (as the report does to paint its status text).
    void cardEventsWaitWhileACallRuns() {
        Fixture f(*script_);
        kalvo::test::MessageBoxAnswerer boxes;
        QVERIFY(f.readerSeen());
        ScriptNewCard();
        fakepcsc::InsertCard(kReader, kAtrV6);
        QVERIFY(f.reportShown());

        bool inCall = false;
        int removals = 0;
        int removalsInCall = 0;
        QObject::connect(f.session, &CardSession::cardRemoved, f.window.get(), [&] {
            ++removals;
            removalsInCall += inCall ? 1 : 0;
        });
        const bool queued = f.session->Call([&](kalvo::TCardContext&, kalvo::TokenAccess&) {
            inCall = true;
            fakepcsc::RemoveCard(kReader);
            const bool seen = QTest::qWaitFor([&] { return f.session->PCSC()->HasPendingEvents(); }, kWait);
            QTest::qWait(300);
            inCall = false;
            return seen;
        });
        QVERIFY(queued);
        QCOMPARE(removalsInCall, 0);
        QVERIFY(!f.memo("meEntry").isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(removals, 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(f.memo("meEntry").isEmpty(), kWait);
    }

    // Stopping the monitor from inside one of its handlers (as closing the window from a box of the report
    // would) leaves the manager alive until the handler has returned; its worker is stopped afterwards.
    void stopInsideAHandlerFreesTheMonitorAfterIt() {
        Fixture f(*script_);
        kalvo::test::MessageBoxAnswerer boxes;
        QVERIFY(f.readerSeen());
        ScriptNewCard();

        bool handled = false;
        bool stoppedInside = false;
        std::size_t readersAfterStop = 0;
        int threadsAfterStop = 0;
        QObject::connect(f.session, &CardSession::cardInserted, f.window.get(),
                         [&](kalvo::TPCSC* sender, const std::string&, const kalvo::TBytes&) {
                             f.window->StopCardMonitor();
                             stoppedInside = f.window->PCSC() == nullptr && !f.window->Initialized();
                             // Still the live manager with its reader, and its worker still runs.
                             readersAfterStop = sender->ReaderList().size();
                             threadsAfterStop = ThreadCount();
                             handled = true;
                         });
        fakepcsc::InsertCard(kReader, kAtrV6);
        QTRY_VERIFY_WITH_TIMEOUT(handled, kWait);
        QVERIFY(stoppedInside);
        QCOMPARE(readersAfterStop, std::size_t{1});
        QTRY_COMPARE_WITH_TIMEOUT(ThreadCount(), threadsAfterStop - 1, kWait);
    }
};

QTEST_MAIN(TestMainWindowFakes)
#include "main_window_fakes_test.moc"
