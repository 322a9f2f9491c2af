// The main window over the fakes, as its tests build it: the fake PC/SC library with one reader and a
// scripted version-6 card, the fake PKCS#11 module with its two tokens, and TForm1 over them through a card
// session the test makes and keeps a hand on; WindowTest, the test classes' common start and end. The test
// target defines FAKE_PCSC_PATH, KALVO_FAKE_PKCS11_PATH and KALVO_ISSUER_OID_ARC, and lists this header among
// its sources (for moc).
#pragma once

#include "card_session.h"
#include "dynamic_library.h"
#include "fake_pcsc.h"
#include "fake_pkcs11.h"
#include "fake_pkcs11_loaded.h"
#include "main_window.h"
#include "qt_session.h"
#include "services_support.h"
#include "test_certificates.h"

#include <QAction>
#include <QCoreApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kalvo::test {

inline constexpr int kWait = 5000; // ms; the fakes answer at once, the monitor looks every 100 ms
inline constexpr const char* kReader = "Fake Reader 00 00";
inline constexpr const char* kAtrV6 = "3B88800100000211778191007D";
inline constexpr const char* kSelect6 = "00 A4 04 0C 0C A0 00 00 00 18 40 00 00 01 63 42 00";

// The tries and the state byte of one PIN record as a version-6 card gives them.
struct PinRecord {
    const char* tries;
    const char* state = "00";
};
// PIN, PUK, SPIN, TPIN, in the order the window reads them.
using PinRecords = std::array<PinRecord, 4>;

// A new card: PIN and PUK usable, SPIN not activated, TPIN not used.
inline constexpr PinRecords kNewCard{{{"03"}, {"0A"}, {"03", "01"}, {"03"}}};

// The four records as the card in that reader gives them: for each, SELECT, GET DATA (61 07), GET RESPONSE
// with DF21.
inline void ScriptPinRecordsOf(const std::string& reader, const PinRecords& records) {
    const std::array<const char*, 4> keyRefs{"11", "81", "82", "83"};
    for (std::size_t i = 0; i < records.size(); ++i) {
        fakepcsc::ExpectApdu(reader, kSelect6, "90 00");
        fakepcsc::ExpectApdu(reader,
                             std::string("00 CB 00 FF 10 A0 0E 83 01 ") + keyRefs[i] +
                                 " 8C 80 DF 21 80 DF 27 80 DF 28 80",
                             "61 07");
        fakepcsc::ExpectApdu(reader, "00 C0 00 00 07",
                             std::string("DF 21 04 ") + records[i].tries + " 00 " + records[i].state +
                                 " 00 90 00");
    }
}

inline void ScriptPinRecords(const PinRecords& records) {
    ScriptPinRecordsOf(kReader, records);
}

inline fakep11::Object Certificate(const std::string& holder,
                                   kalvo::WallTime notAfter = kalvo::testing::Wall(2040, 1, 1)) {
    kalvo::testing::CertificateSpec spec;
    spec.Subject = {{"CN", holder}};
    spec.NotBefore = kalvo::testing::Wall(2024, 1, 1);
    spec.NotAfter = notAfter;
    return {CKO_CERTIFICATE, sizeof(CK_ULONG), CKC_X_509, kalvo::testing::MakeCertificate(spec), CKR_OK};
}

// A token of the module with one certificate of the holder.
inline fakep11::Slot Token(CK_SLOT_ID id, const char* label, const char* holder = "Ana Novak",
                           const char* serial = "0012345678") {
    fakep11::Slot slot;
    slot.Id = id;
    slot.Label = label;
    slot.Model = "HPC v6";
    slot.SerialNumber = serial;
    slot.Objects = {Certificate(holder)};
    return slot;
}

// The fake PKCS#11 module loaded by the test as well (tests/support/fake_pkcs11), under the Qt tests' names.
class FakeModule : public kalvo::testing::LoadedFakeModule {
public:
    // The module's script, reset; null when the module or one of its entry points is not found.
    fakep11::Script* open() { return Open(); }
    void close() { Close(); }
    // Calls of that function ("C_OpenSession") wait unanswered from now on, until release().
    void hang(const char* function) const { Hang(function); }
    void release() const { Release(); }
    int hanging() const { return Hanging(); } // the calls waiting now
};

// The test classes' common frame: the fake module loaded once for the whole program (script_, reset by each
// WindowFixture), the offscreen platform's raise() warnings quieted, and after each test the check that the
// card was sent no command its script did not expect. A class adds its own steps through the hooks.
class WindowTest : public QObject {
    Q_OBJECT

protected:
    // After the module is loaded, in initTestCase.
    virtual void StartTestCase() {}
    // After each test, before its commands are checked: what the test may have left waiting (a hung call).
    virtual void EndTest() {}
    // Whether each test's end checks for commands the card's script did not expect.
    virtual bool ChecksUnexpectedCommands() const { return true; }

    FakeModule module_;
    fakep11::Script* script_ = nullptr;

private slots:
    void initTestCase() {
        QuietOffscreenPluginWarnings();
        script_ = module_.open();
        QVERIFY(script_ != nullptr);
        StartTestCase();
    }
    void cleanupTestCase() { module_.close(); }
    void cleanup() {
        EndTest();
        if (!ChecksUnexpectedCommands())
            return;
        const std::vector<std::string> unexpected = fakepcsc::Unexpected();
        QVERIFY2(unexpected.empty(), unexpected.empty() ? "" : unexpected.front().c_str());
    }
};

// Closing the window quits the application, which ends every event loop and makes each later one return at
// once; a test program has no loop of its own to start again. A short run of the application's loop clears
// that, so the next test's boxes and calls wait as they should.
inline void ClearQuit() {
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

// Every member has an initializer, so that a test names only the ones it sets: {.callLimit = 400ms}.
struct FixtureOptions {
    std::string modulePath = KALVO_FAKE_PKCS11_PATH;
    // The module's tokens; none: HPC-Entry and HPC-Qualified, each with a certificate of Ana Novak.
    std::vector<fakep11::Slot> tokens{};
    std::chrono::milliseconds callLimit = kalvo::BoundedCall::kDefaultLimit;
    kalvo::IssuerCheck check{};         // none: no check, and so no notice
    QString mirtan{};                   // empty: Mirtan beside the program
    std::optional<bool> ignoreKeypad{}; // none: the (throwaway) user's setting
    std::chrono::milliseconds keypadLimit = kalvo::kKeypadCallLimit;
};

// The window over the fakes, with an empty reader and the module's tokens; the session is the test's.
class WindowFixture {
public:
    explicit WindowFixture(fakep11::Script& module, FixtureOptions options = {}) {
        fakepcsc::Reset();
        fakepcsc::AddReader(kReader);
        module.Reset();
        module.Slots = options.tokens.empty()
                           ? std::vector<fakep11::Slot>{Token(1, "HPC-Entry"), Token(2, "HPC-Qualified")}
                           : std::move(options.tokens);
        kalvo::TForm1Options form;
        form.ModulePath = std::move(options.modulePath);
        form.IssuerOidArc = KALVO_ISSUER_OID_ARC;
        form.CheckIssuers = std::move(options.check);
        form.MirtanProgram = options.mirtan;
        form.IgnoreKeypad = options.ignoreKeypad;
        form.KeypadLimit = options.keypadLimit;
        form.MakeSession = [this, limit = options.callLimit](kalvo::SessionHost host) {
            auto made = std::make_unique<kalvo::CardSession>(std::move(host), FAKE_PCSC_PATH);
            made->SetCallLimit(limit);
            session = made.get();
            return made;
        };
        window = std::make_unique<kalvo::TForm1>(form);
        window->show();
    }
    ~WindowFixture() {
        window.reset();
        if (QCoreApplication::closingDown() == false)
            ClearQuit();
    }
    WindowFixture(const WindowFixture&) = delete;
    WindowFixture& operator=(const WindowFixture&) = delete;

    template <class T> T* child(const char* name) const { return window->findChild<T*>(QLatin1String(name)); }
    QString memo(const char* name) const { return child<QPlainTextEdit>(name)->toPlainText(); }
    QString placeholder(const char* memo) const { return child<QPlainTextEdit>(memo)->placeholderText(); }
    QString text(const char* label) const { return child<QLabel>(label)->text(); }
    QString status() const { return text("SimpleText"); }
    bool enabled(const char* button) const { return child<QPushButton>(button)->isEnabled(); }
    bool shown(const char* box) const { return child<QGroupBox>(box)->isVisible(); }
    bool detailsEnabled() const { return child<QAction>("PodrobnostiPotrdila1")->isEnabled(); }
    bool noticeShown() const { return child<QFrame>("pnIssuerNotice")->isVisible(); }
    QString notice() const { return text("lbIssuerNotice"); }
    void press(const char* button) const { QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton); }

    [[nodiscard]] bool readerSeen() const {
        return QTest::qWaitFor([&] { return window->PCSC()->GetPCSCReader(kReader) != nullptr; }, kWait);
    }
    // The monitor has polled the reader since its card changed.
    [[nodiscard]] bool readerShows(kalvo::TCardState state) const {
        return QTest::qWaitFor(
            [&] {
                const kalvo::TPCSC* pcsc = window->PCSC();
                const kalvo::TPCSCReader* reader = pcsc ? pcsc->GetPCSCReader(kReader) : nullptr;
                return reader != nullptr && reader->CardState() == state;
            },
            kWait);
    }
    // The card's PIN records scripted and the card put in; nothing waited for.
    void insertCard(const PinRecords& records = kNewCard) const {
        ScriptPinRecords(records);
        fakepcsc::InsertCard(kReader, kAtrV6);
    }
    // The card's report and PIN states shown.
    [[nodiscard]] bool reportShown() const {
        return QTest::qWaitFor([&] { return reported(); }, kWait);
    }
    // A card inserted and reported, with its certificates read again for the details and checked (the last
    // token call of an insertion).
    [[nodiscard]] bool insert(const PinRecords& records = kNewCard) const {
        insertCard(records);
        return QTest::qWaitFor([&] { return reported() && detailsEnabled(); }, kWait);
    }

    kalvo::test::ThrowawaySettings settings;
    kalvo::CardSession* session = nullptr;
    std::unique_ptr<kalvo::TForm1> window;

private:
    bool reported() const { return !memo("meEntry").isEmpty() && text("lblTPIN4") != QLatin1String("ATR"); }
};

} // namespace kalvo::test
