// Qt Test of the issuer notice in the window over the fakes (the fake PC/SC library with a scripted version-6
// card, the fake PKCS#11 module with a certificate on each token): the notice names the programs whose stores
// lack the card's issuer, and after the install command (Mirtan's stand-in) it follows the check's new
// answers: gone when no store lacks it, still naming the rest when some do. The window and the fakes as
// window_fixture.h builds them.
#include "issuer_notice.h"
#include "window_fixture.h"

#include <QAccessible>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <string>
#include <vector>

using namespace kalvo::test;
using truststore::IssuerInStores;
using truststore::IssuerTrust;

namespace {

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

// The window with the test's issuer check, Mirtan's stand-in as the installer, and a signing certificate on
// the qualified token.
FixtureOptions WithCheck(kalvo::IssuerCheck check) {
    FixtureOptions options;
    options.tokens = {Token(1, "HPC-Entry", "Ana Novak"), Token(2, "HPC-Qualified", "Ana Novak (podpis)")};
    options.check = std::move(check);
    options.mirtan = QStringLiteral(KALVO_STAND_IN);
    return options;
}

} // namespace

class TestIssuerNotice : public WindowTest {
    Q_OBJECT

    QTemporaryDir dir_;

    void StartTestCase() override { QVERIFY(dir_.isValid()); }

private slots:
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
        WindowFixture f(*script_, WithCheck(issuers.Check()));
        MessageBoxAnswerer boxes;
        QVERIFY(f.readerSeen());
        QVERIFY(f.insert());
        QCOMPARE(issuers.calls, 1);
        QCOMPARE(f.noticeShown(), !named.isEmpty());
        QCOMPARE(f.status(), named.isEmpty() ? QString() : kIssuerMissing);
        if (!named.isEmpty()) {
            auto* label = f.child<QLabel>("lbIssuerNotice");
            QCOMPARE(f.notice(), kNoticeText + QLatin1Char('\n') + kLacking + named);
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QCOMPARE(label->accessibleName(), f.notice());
            // The label takes no focus: its words reach a screen reader as the name of the frame that its
            // buttons are in, said as the focus enters it.
            QCOMPARE(QAccessible::queryAccessibleInterface(f.child<QFrame>("pnIssuerNotice"))
                         ->text(QAccessible::Name),
                     QStringLiteral("Obvestilo o potrdilu izdajatelja: ") + f.notice());
            QCOMPARE(label->toolTip().isEmpty() ? 0 : label->toolTip().count(QLatin1Char('\n')) + 1,
                     tipLines);
            // The warning and close icons are taken from the icon theme only when the notice first shows.
            QVERIFY(!f.child<QLabel>("imIssuerNotice")->pixmap().isNull());
            QVERIFY(!f.child<QToolButton>("btCloseNotice")->icon().isNull());
        }
        QCOMPARE(boxes.texts, QStringList{});
    }

    // An answer "not installed" that names no store raises the notice's own sentence alone, which the frame's
    // name carries too.
    void aNoticeNamingNoStoreIsReadFromItsFrame() {
        IssuerAnswers issuers;
        issuers.answers = [] {
            return std::vector<IssuerInStores>{{IssuerTrust::NotInstalled, {}, {}}, Lacking({})};
        };
        WindowFixture f(*script_, WithCheck(issuers.Check()));
        MessageBoxAnswerer boxes;
        QVERIFY(f.readerSeen());
        QVERIFY(f.insert());
        QVERIFY(f.noticeShown());
        QCOMPARE(f.notice(), kNoticeText);
        QCOMPARE(
            QAccessible::queryAccessibleInterface(f.child<QFrame>("pnIssuerNotice"))->text(QAccessible::Name),
            QStringLiteral("Obvestilo o potrdilu izdajatelja: ") + kNoticeText);
        QCOMPARE(boxes.texts, QStringList{});
    }

    // Profile names come from the programs' files: one that would reverse the line or start one of its own is
    // escaped, and one of thousands of characters is cut in its middle, so that it never widens the window;
    // the tool tip keeps it whole.
    void hostileProfileNamesNeitherReorderNorWidenTheWindow() {
        const std::string longName = "Firefox (profil " + std::string(3000, 'x') + ")";
        const std::string bidi = "Firefox (profil \u202Eesr-tluafed)";
        const std::string lineBreak = "Firefox (profil a\u2028b)";
        IssuerAnswers issuers;
        issuers.answers = [&] { return std::vector<IssuerInStores>{Lacking({longName, bidi, lineBreak})}; };
        WindowFixture f(*script_, WithCheck(issuers.Check()));
        MessageBoxAnswerer boxes;
        QVERIFY(f.readerSeen());
        QVERIFY(f.insert());
        QVERIFY(f.noticeShown());
        const QString shown = f.notice();
        QVERIFY(!shown.contains(QChar(0x202E)));
        QVERIFY(!shown.contains(QChar(0x2028)));
        QVERIFY(shown.contains(QStringLiteral("\\u202E")));
        QVERIFY(shown.contains(QChar(0x2026)));
        QVERIFY(shown.size() < 400);
        QVERIFY2(f.window->width() < 2000, qPrintable(QString::number(f.window->width())));
        QVERIFY(f.window->minimumSizeHint().width() < 2000);
        const QString tip = f.child<QLabel>("lbIssuerNotice")->toolTip();
        QVERIFY(tip.contains(QString::fromStdString(longName)));
        QVERIFY(tip.contains(QStringLiteral("\\u2028")));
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
        WindowFixture f(*script_, WithCheck(issuers.Check()));
        MessageBoxAnswerer boxes;
        QVERIFY(f.readerSeen());
        QVERIFY(f.insert());
        QVERIFY(f.noticeShown());
        QCOMPARE(f.notice(), kNoticeText + QLatin1Char('\n') + kLacking +
                                 QStringLiteral("Chromium in drugi programi (~/.pki/nssdb), Firefox (profil "
                                                "default-esr), Thunderbird (profil default)."));

        f.press("btInstallCerts");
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
