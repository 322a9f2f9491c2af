// Qt Test of the issuer notice in the window over the fakes (the fake PC/SC library with a scripted version-6
// card, the fake PKCS#11 module with a certificate on each token): the notice names the programs whose stores
// lack the card's issuer, and after the install command (Mirtan's stand-in) it follows the check's new
// answers: gone when no store lacks it, still naming the rest when some do.
#include "card_session.h"
#include "dynamic_library.h"
#include "fake_pcsc.h"
#include "fake_pkcs11.h"
#include "issuer_notice.h"
#include "main_window.h"
#include "services_support.h"
#include "test_certificates.h"

#include <QAction>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using kalvo::CardSession;
using kalvo::TForm1;
using truststore::IssuerInStores;
using truststore::IssuerTrust;

namespace {

constexpr int kWait = 5000; // ms; the fakes answer at once, the monitor looks every 100 ms
constexpr const char* kReader = "Fake Reader 00 00";
constexpr const char* kAtrV6 = "3B88800100000211778191007D";
constexpr const char* kSelect6 = "00 A4 04 0C 0C A0 00 00 00 18 40 00 00 01 63 42 00";

// The notice's text as the window is built, before any store is named.
const QString kNoticeText =
    QStringLiteral("Potrdilo izdajatelja vaše kartice ni nameščeno v tem računalniku, zato programi vašim "
                   "podpisom in prijavam s kartico ne bodo zaupali.");
const QString kIssuerMissing =
    QStringLiteral("Potrdilo izdajatelja kartice ni nameščeno – namestite ORVA certifikate.");
const QString kLacking = QStringLiteral("Izdajatelj potrdil ni nameščen za: ");

const std::string kShared = "Chromium in drugi programi (~/.pki/nssdb)";
const std::string kFirefox = "Firefox (profil default-esr)";
const std::string kThunderbird = "Thunderbird (profil default)";

// A new card's four PIN records, in the order the window reads them.
void ScriptNewCard() {
    const std::array<const char*, 4> keyRefs{"11", "81", "82", "83"};
    const std::array<const char*, 4> records{"03 00 00", "0A 00 00", "03 00 01", "03 00 00"};
    for (std::size_t i = 0; i < keyRefs.size(); ++i) {
        fakepcsc::ExpectApdu(kReader, kSelect6, "90 00");
        fakepcsc::ExpectApdu(kReader,
                             std::string("00 CB 00 FF 10 A0 0E 83 01 ") + keyRefs[i] +
                                 " 8C 80 DF 21 80 DF 27 80 DF 28 80",
                             "61 07");
        fakepcsc::ExpectApdu(kReader, "00 C0 00 00 07", std::string("DF 21 04 ") + records[i] + " 90 00");
    }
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

// An answer for one certificate: the stores that lack its issuer, or none (trusted everywhere).
IssuerInStores Lacking(std::vector<std::string> stores) {
    const IssuerTrust trust = stores.empty() ? IssuerTrust::Trusted : IssuerTrust::NotInstalled;
    return {trust, std::move(stores), {}};
}

// The issuer check in the test's hands: `answers` gives the answers of each call; each call is counted.
struct IssuerAnswers {
    std::function<std::vector<IssuerInStores>()> answers;
    int calls = 0;

    kalvo::IssuerCheck Check() {
        return [this](const std::vector<kalvo::TBytes>& certificates) {
            ++calls;
            std::vector<IssuerInStores> result = answers();
            result.resize(certificates.size());
            return result;
        };
    }
};

// The window over the fakes with an empty reader, the module's two tokens and the test's issuer check; the
// installer is Mirtan's stand-in.
class Fixture {
public:
    Fixture(fakep11::Script& module, kalvo::IssuerCheck check) {
        fakepcsc::Reset();
        fakepcsc::AddReader(kReader);
        module.Reset();
        module.Slots = {Token(1, "HPC-Entry", "Ana Novak"), Token(2, "HPC-Qualified", "Ana Novak (podpis)")};
        kalvo::TForm1Options options;
        options.ModulePath = KALVO_FAKE_PKCS11_PATH;
        options.IssuerOidArc = KALVO_ISSUER_OID_ARC;
        options.CheckIssuers = std::move(check);
        options.MirtanProgram = QStringLiteral(KALVO_STAND_IN);
        options.MakeSession = [] { return std::make_unique<CardSession>(FAKE_PCSC_PATH); };
        window = std::make_unique<TForm1>(options);
        window->show();
    }

    template <class T> T* child(const char* name) const { return window->findChild<T*>(QLatin1String(name)); }
    bool noticeShown() const { return child<QFrame>("pnIssuerNotice")->isVisible(); }
    QString notice() const { return child<QLabel>("lbIssuerNotice")->text(); }
    QString status() const { return child<QLabel>("SimpleText")->text(); }
    // A card inserted and reported, with its certificates read and checked (the last token call of an
    // insertion).
    [[nodiscard]] bool insert() const {
        if (!QTest::qWaitFor([&] { return window->PCSC()->GetPCSCReader(kReader) != nullptr; }, kWait))
            return false;
        ScriptNewCard();
        fakepcsc::InsertCard(kReader, kAtrV6);
        return QTest::qWaitFor(
            [&] {
                return !child<QPlainTextEdit>("meEntry")->toPlainText().isEmpty() &&
                       child<QAction>("PodrobnostiPotrdila1")->isEnabled();
            },
            kWait);
    }

    kalvo::test::ThrowawaySettings settings;
    std::unique_ptr<TForm1> window;
};

} // namespace

class TestIssuerNotice : public QObject {
    Q_OBJECT

    void* module_ = nullptr;
    fakep11::Script* script_ = nullptr;
    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        kalvo::test::QuietOffscreenPluginWarnings();
        // Loaded here as well, so that its script outlives each token storage that loads and unloads it.
        module_ = kalvo::OpenSharedLibrary(KALVO_FAKE_PKCS11_PATH);
        QVERIFY(module_ != nullptr);
        script_ = reinterpret_cast<fakep11::Script* (*)()>(
            kalvo::SharedLibrarySymbol(module_, "fake_pkcs11_script"))();
        QVERIFY(script_ != nullptr);
        QVERIFY(dir_.isValid());
    }
    void cleanupTestCase() { kalvo::CloseSharedLibrary(module_); }

    void cleanup() {
        const std::vector<std::string> unexpected = fakepcsc::Unexpected();
        QVERIFY2(unexpected.empty(), unexpected.empty() ? "" : unexpected.front().c_str());
    }

    // The notice names every store that lacks the issuer of either certificate, once each and in the stores'
    // order, after the notice's own text; a long list names the first few and counts the rest, and its tool
    // tip names them all. No store lacking, or none read, raises no notice.
    void theNoticeNamesTheProgramsThatLackTheIssuer_data() {
        QTest::addColumn<std::vector<IssuerInStores>>("answers");
        QTest::addColumn<QString>("named"); // empty: no notice
        QTest::addColumn<int>("tipLines");  // the tool tip's lines; 0: none
        QTest::addRow("one Firefox profile") << std::vector<IssuerInStores>{Lacking({kFirefox}), Lacking({})}
                                             << "Firefox (profil default-esr)." << 0;
        QTest::addRow("each certificate lacking in other stores")
            << std::vector<IssuerInStores>{Lacking({kThunderbird}), Lacking({kFirefox, kThunderbird})}
            << "Firefox (profil default-esr), Thunderbird (profil default)." << 0;
        QTest::addRow("four stores, all named")
            << std::vector<IssuerInStores>{Lacking({kShared, "Firefox (profil a)", "Firefox (profil b)"}),
                                           Lacking({kThunderbird})}
            << "Chromium in drugi programi (~/.pki/nssdb), Firefox (profil a), Firefox (profil b), "
               "Thunderbird (profil default)."
            << 0;
        QTest::addRow("six stores, three named")
            << std::vector<IssuerInStores>{Lacking({kShared, "Firefox (profil a)", "Firefox (profil b)",
                                                    "Firefox (profil c)", "Firefox snap (profil d)",
                                                    kThunderbird}),
                                           Lacking({})}
            << "Chromium in drugi programi (~/.pki/nssdb), Firefox (profil a), Firefox (profil b) in še 3."
            << 7;
        QTest::addRow("a name that looks like markup")
            << std::vector<IssuerInStores>{Lacking({"Firefox (profil <b>delo</b>)"}), Lacking({})}
            << "Firefox (profil <b>delo</b>)." << 0;
        QTest::addRow("every store holds it")
            << std::vector<IssuerInStores>{Lacking({}), Lacking({})} << "" << 0;
        QTest::addRow("no store read")
            << std::vector<IssuerInStores>{{IssuerTrust::CannotTell, {}, {kShared}},
                                           {IssuerTrust::CannotTell, {}, {kShared}}}
            << "" << 0;
    }
    void theNoticeNamesTheProgramsThatLackTheIssuer() {
        QFETCH(std::vector<IssuerInStores>, answers);
        QFETCH(QString, named);
        QFETCH(int, tipLines);
        IssuerAnswers issuers;
        issuers.answers = [&] { return answers; };
        Fixture f(*script_, issuers.Check());
        kalvo::test::MessageBoxAnswerer boxes;
        QVERIFY(f.insert());
        QCOMPARE(issuers.calls, 1);
        QCOMPARE(f.noticeShown(), !named.isEmpty());
        QCOMPARE(f.status(), named.isEmpty() ? QString() : kIssuerMissing);
        if (!named.isEmpty()) {
            auto* label = f.child<QLabel>("lbIssuerNotice");
            QCOMPARE(f.notice(), kNoticeText + QLatin1Char('\n') + kLacking + named);
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QCOMPARE(label->accessibleName(), f.notice());
            QCOMPARE(label->toolTip().isEmpty() ? 0 : label->toolTip().count(QLatin1Char('\n')) + 1,
                     tipLines);
        }
        QCOMPARE(boxes.texts, QStringList{});
    }

    // The install command runs the installer, then the check again: the notice goes when no store lacks the
    // issuer any more, and stays naming the stores that still lack it otherwise, with its status line; the
    // details view lists the same stores.
    void afterTheInstallerTheNoticeFollowsTheStores_data() {
        QTest::addColumn<std::vector<IssuerInStores>>("after");
        QTest::addColumn<QString>("named"); // empty: no notice
        QTest::addRow("none lacking") << std::vector<IssuerInStores>{Lacking({}), Lacking({})} << "";
        QTest::addRow("a locked profile still lacking")
            << std::vector<IssuerInStores>{Lacking({kFirefox}), Lacking({})}
            << "Firefox (profil default-esr).";
    }
    void afterTheInstallerTheNoticeFollowsTheStores() {
        QFETCH(std::vector<IssuerInStores>, after);
        QFETCH(QString, named);
        const QString record = dir_.filePath(QStringLiteral("mirtan-ran"));
        QFile::remove(record);
        qputenv("KALVO_STAND_IN_RECORD", record.toLocal8Bit());
        qputenv("KALVO_STAND_IN_MS", "100");
        IssuerAnswers issuers;
        issuers.answers = [&] {
            if (QFile::exists(record))
                return after;
            return std::vector<IssuerInStores>{Lacking({kShared, kFirefox}),
                                               Lacking({kFirefox, kThunderbird})};
        };
        Fixture f(*script_, issuers.Check());
        kalvo::test::MessageBoxAnswerer boxes;
        QVERIFY(f.insert());
        QVERIFY(f.noticeShown());
        QCOMPARE(f.notice(), kNoticeText + QLatin1Char('\n') + kLacking +
                                 QStringLiteral("Chromium in drugi programi (~/.pki/nssdb), Firefox (profil "
                                                "default-esr), Thunderbird (profil default)."));

        QTest::mouseClick(f.child<QPushButton>("btInstallCerts"), Qt::LeftButton);
        QVERIFY(QFile::exists(record));
        QCOMPARE(issuers.calls, 2);
        QCOMPARE(f.noticeShown(), !named.isEmpty());
        QCOMPARE(f.status(), named.isEmpty() ? QString() : kIssuerMissing);
        if (!named.isEmpty()) {
            QCOMPARE(f.notice(), kNoticeText + QLatin1Char('\n') + kLacking + named);
            QCOMPARE(f.child<QLabel>("lbIssuerNotice")->accessibleName(), f.notice());
        }
        QCOMPARE(boxes.texts, QStringList{});
    }

    // The union of the stores keeps the stores' order whichever certificate names a store first.
    void theStoresOfAllAnswersInTheStoresOrder() {
        const std::vector<std::string> stores =
            kalvo::StoresLackingAny({Lacking({kFirefox}), Lacking({kShared, kThunderbird}),
                                     Lacking({kShared, kFirefox, kThunderbird}), Lacking({})});
        QCOMPARE(stores, (std::vector<std::string>{kShared, kFirefox, kThunderbird}));
        QVERIFY(kalvo::StoresLackingAny({}).empty());
        QCOMPARE(kalvo::LackingStoresLine({}), QString());
    }
};

QTEST_MAIN(TestIssuerNotice)
#include "issuer_notice_test.moc"
