// Qt Test of TForm1 against the real peers: the private pcscd, the virtual card with the demo profiles, the
// simulated middleware libgclib.so, kalvo-cli for the expected texts, and the Kalvo program itself. The
// issuer check answers from the test and Mirtan is a stand-in, so the user's trust store is never read.
#include "card_session.h"
#include "certificate_view.h"
#include "main_window.h"
#include "pin_dialog.h"
#include "services_support.h"
#include "virtual_card.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <csignal>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

using kalvo::TForm1;
using kalvo::sim::TempDir;
using kalvo::sim::VirtualCard;
using kalvo::sim::VirtualCardOptions;
using kalvo::test::ModalAnswerer;
using truststore::IssuerTrust;

namespace {

constexpr int kWait = 15000; // ms; the report through pcscd and the middleware takes well under a second

struct Outcome {
    int exit = -1;
    QString out;
};

Outcome Cli(const QStringList& args) {
    QProcess cli;
    cli.start(QStringLiteral(KALVO_CLI), args);
    cli.waitForFinished(30000);
    return {cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1,
            QString::fromUtf8(cli.readAllStandardOutput())};
}

int Script(const char* name) {
    const std::string command =
        std::string(KALVO_SOURCE_DIR) + "/scripts/" + name + " " + KALVO_PCSCD_STATE + " >/dev/null";
    return std::system(command.c_str());
}

// The demo profiles, made anew when older than an hour so that the certificate meant to expire in 20 days
// does.
std::filesystem::path DemoProfile(const char* name) {
    const std::filesystem::path dir(DEMO_PROFILES);
    const std::filesystem::path file = dir / (std::string(name) + ".json");
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(file, ec);
    if (ec || std::filesystem::file_time_type::clock::now() - written > std::chrono::hours(1)) {
        const std::string command = std::string("'") + MAKE_DEMO_PROFILES + "' '" + dir.string() + "' " +
                                    KALVO_ISSUER_OID_ARC + " >/dev/null";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("cannot make the demo profiles");
    }
    return file;
}

// A secret's value as the profile gives it, so the tests follow the demo card's PINs.
QString ProfileSecret(const std::filesystem::path& profile, const char* secret) {
    QFile file(QString::fromStdString(profile.string()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    return root.value(QStringLiteral("secrets"))
        .toObject()
        .value(QLatin1String(secret))
        .toObject()
        .value(QStringLiteral("value"))
        .toString();
}

int ThreadCount() {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// A window over the middleware, and the demo card with a state of its own, so each test has a fresh card.
class Fixture {
public:
    explicit Fixture(std::string module = GCLIB_MODULE, kalvo::IssuerCheck check = {},
                     std::chrono::milliseconds callLimit = kalvo::BoundedCall::kDefaultLimit) {
        kalvo::TForm1Options options;
        options.ModulePath = std::move(module);
        options.IssuerOidArc = KALVO_ISSUER_OID_ARC;
        options.CheckIssuers = std::move(check);
        options.MirtanProgram = QStringLiteral(KALVO_STAND_IN);
        options.MakeSession = [callLimit](kalvo::SessionHost host) {
            auto session = std::make_unique<kalvo::CardSession>(std::move(host));
            session->SetCallLimit(callLimit);
            return session;
        };
        window = std::make_unique<TForm1>(options);
        window->show();
    }
    ~Fixture() {
        window.reset();
        card.reset();
    }
    void Insert(const std::filesystem::path& profile, std::optional<int> muteAfter = std::nullopt) {
        VirtualCardOptions options;
        options.profile = profile;
        options.state = dir / "state.json";
        options.muteAfter = muteAfter;
        card = std::make_unique<VirtualCard>(options);
    }
    template <class T> T* child(const char* name) const { return window->findChild<T*>(QLatin1String(name)); }
    QString memo(const char* name) const { return child<QPlainTextEdit>(name)->toPlainText(); }
    QString text(const char* label) const { return child<QLabel>(label)->text(); }
    bool enabled(const char* button) const { return child<QPushButton>(button)->isEnabled(); }
    bool shown(const char* box) const { return child<QGroupBox>(box)->isVisible(); }
    QString status() const { return child<QStatusBar>("StatusBar1")->findChild<QLabel*>()->text(); }
    bool noticeShown() const { return child<QFrame>("pnIssuerNotice")->isVisible(); }
    bool detailsEnabled() const { return child<QToolButton>("tbCertDetails")->isEnabled(); }
    // Presses a PIN button; the dialog and the boxes are answered while the click runs.
    void press(const char* button) { QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton); }
    [[nodiscard]] bool reportShown() {
        return QTest::qWaitFor(
            [&] { return !memo("meEntry").isEmpty() && text("lblPin1") != QLatin1String("HPC"); }, kWait);
    }

    TempDir dir;
    std::unique_ptr<TForm1> window;
    std::unique_ptr<VirtualCard> card;
};

QString Tries(int n) {
    return QStringLiteral("Preostali poizkusi: %1").arg(n);
}

const QString kIssuerMissing =
    QStringLiteral("Potrdilo izdajatelja kartice ni nameščeno – namestite ORVA certifikate.");

// The issuer check in the test's hands: each call is kept, and each certificate gets the answer of its place
// in `answers` (the last one for the rest); `answer`, when set, answers for all instead.
struct IssuerAnswers {
    std::vector<IssuerTrust> answers{IssuerTrust::Trusted};
    std::function<IssuerTrust()> answer;
    std::vector<std::vector<kalvo::TBytes>> calls;

    kalvo::IssuerCheck Check() {
        return [this](const std::vector<kalvo::TBytes>& certificates) {
            calls.push_back(certificates);
            std::vector<truststore::IssuerInStores> result;
            for (std::size_t i = 0; i < certificates.size(); ++i)
                result.push_back({answer ? answer() : answers[std::min(i, answers.size() - 1)], {}, {}});
            return result;
        };
    }
};

kalvo::TBytes ReadDer(const std::filesystem::path& file) {
    QFile in(QString::fromStdString(file.string()));
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = in.readAll();
    return kalvo::TBytes(bytes.begin(), bytes.end());
}

// What a certificate view showed when it came up.
struct ViewSeen {
    QStringList certificates;
    int current = -1;
    QString trust;
};

bool RecordView(QWidget* modal, ViewSeen& seen) {
    auto* view = qobject_cast<kalvo::CertificateView*>(modal);
    if (view == nullptr)
        return false;
    auto* box = view->findChild<QComboBox*>(QStringLiteral("cbCertificate"));
    for (int i = 0; i < box->count(); ++i)
        seen.certificates << box->itemText(i);
    seen.current = view->CurrentIndex();
    seen.trust = view->findChild<QLineEdit*>(QStringLiteral("edIssuerTrust"))->text();
    return true;
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

    QTemporaryDir settings_;

private slots:
    void initTestCase() {
        kalvo::test::QuietOffscreenPluginWarnings();
        QVERIFY(QFile::exists(QStringLiteral(GCLIB_MODULE)));
        // The window stores its style; neither it nor the Kalvo program started below may touch the user's
        // own settings.
        QVERIFY(settings_.isValid());
        for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, settings_.path());
        qputenv("XDG_CONFIG_HOME", settings_.path().toLocal8Bit());
        // Mirtan's stand-in runs in a per-user data folder: a test one, not the user's.
        QStandardPaths::setTestModeEnabled(true);
    }

    void layoutTextsAndNames() {
        Fixture f;
        // The design caption, two blanks after "PIN-ov", then the version and the program file's time.
        QVERIFY2(f.window->windowTitle().startsWith(
                     QStringLiteral("Upravljanje PIN-ov  profesionalne kartice - Verzija : ")),
                 qPrintable(f.window->windowTitle()));
        QCOMPARE(f.child<QGroupBox>("gbNDP")->title(), QStringLiteral("Nekvalificirana digitalna potrdila "));
        QCOMPARE(f.child<QGroupBox>("gbKDP")->title(), QStringLiteral("Kvalificirana digitalna potrdila"));
        QCOMPARE(f.child<QGroupBox>("GroupBox1")->title(), QStringLiteral("PUK - odklepanje PIN"));
        QCOMPARE(f.child<QGroupBox>("GroupBox3")->title(), QStringLiteral("TPIN - aktiviranje SPIN"));
        QVERIFY(!f.shown("gbNDP") && !f.shown("gbKDP"));
        QCOMPARE(f.text("lblTPIN1"), QStringLiteral("HPC"));
        QCOMPARE(f.text("lblTPIN4"), QStringLiteral("ATR"));
        // No card yet: the memos and the status line ask for one.
        QVERIFY(f.memo("meEntry").isEmpty());
        QCOMPARE(f.child<QPlainTextEdit>("meEntry")->placeholderText(),
                 QStringLiteral("Vstavi profesionalno kartico!"));
        QCOMPARE(f.status(), QStringLiteral("Vstavi profesionalno kartico!"));
        // Every control a user reaches can be named by a screen reader.
        for (QWidget* w : f.window->findChildren<QWidget*>()) {
            if (w->focusPolicy() != Qt::NoFocus && !w->objectName().startsWith(QLatin1String("qt_")) &&
                !w->objectName().isEmpty())
                QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
        }
        QVERIFY(f.window->isVisible());
        QVERIFY(f.window->PCSC() != nullptr && f.window->PCSC()->Valid());
    }

    void insertionShowsWhatKalvoCliShows() {
        const auto profile = DemoProfile("hpc-v6");
        Fixture f;
        ModalAnswerer boxes;
        f.Insert(profile);
        QVERIFY(f.reportShown());
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), kWait);

        const Outcome report =
            Cli({QStringLiteral("report"), QStringLiteral("--module"), QStringLiteral(GCLIB_MODULE)});
        QCOMPARE(report.exit, 0);
        // One box: each warning of the report on a line of its own, after the certificate it concerns.
        QCOMPARE(boxes.texts.size(), 1);
        QStringList warnings;
        for (const QString& line : boxes.texts.front().split(QLatin1Char('\n'))) {
            QVERIFY2(line.startsWith(QLatin1String("HPC-Entry, ")) ||
                         line.startsWith(QLatin1String("HPC-Qualified, ")),
                     qPrintable(line));
            // The warning's own text, as kalvo-cli prints it: without the day the certificate ends, which the
            // box adds.
            QString warning = line.mid(line.indexOf(QLatin1Char(':')) + 1);
            for (const QString& end : {QStringLiteral(" Velja do "), QStringLiteral(" Veljalo je do ")})
                if (const qsizetype at = warning.indexOf(end); at >= 0)
                    warning.truncate(at);
            warnings << warning;
        }
        QCOMPARE(f.memo("meEntry") + QStringLiteral("\n\n") + f.memo("meQualified") + QStringLiteral("\n\n") +
                     warnings.join(QLatin1Char('\n')) + QLatin1Char('\n'),
                 report.out);
        QVERIFY(warnings.contains(QStringLiteral("   POZOR : NAROČITE NOVO KARTICO!")));
        QVERIFY(f.shown("gbNDP") && f.shown("gbKDP"));
        QCOMPARE(f.status(), QString());

        const Outcome status = Cli({QStringLiteral("status")});
        QCOMPARE(status.exit, 0);
        const std::array<std::array<const char*, 3>, 4> secrets{{{"PIN", "lblPin1", "lblPin4"},
                                                                 {"PUK", "lblPUK1", "lblPUK4"},
                                                                 {"SPIN", "lblSPIN1", "lblSPIN4"},
                                                                 {"TPIN", "lblTPIN1", "lblTPIN4"}}};
        QString shownLines;
        for (const auto& [name, tries, state] : secrets)
            shownLines += QLatin1String(name) + QStringLiteral("\n  ") + f.text(tries) +
                          QStringLiteral("\n  ") + f.text(state) + QLatin1Char('\n');
        QVERIFY2(status.out.contains(shownLines),
                 qPrintable(status.out + QStringLiteral("--\n") + shownLines));
        const QString allowed = status.out.section(QStringLiteral("Allowed:"), 1);
        QCOMPARE(f.enabled("btChangePIN"), allowed.contains(QStringLiteral("change PIN")));
        QCOMPARE(f.enabled("btOdkleniPIN"), allowed.contains(QStringLiteral("unblock PIN")));
        QCOMPARE(f.enabled("btAktivirajSPIN"), allowed.contains(QStringLiteral("activate SPIN")));
        QCOMPARE(f.enabled("btChangeSPIN"), allowed.contains(QStringLiteral("change SPIN")));
        QVERIFY(f.enabled("btAktivirajSPIN") && !f.enabled("btChangeSPIN"));

        // Keyboard alone: Tab walks the memos and the enabled buttons of both tokens, then the style box.
        f.window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
        f.child<QPlainTextEdit>("meEntry")->setFocus();
        QStringList order{QApplication::focusWidget()->objectName()};
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(order, (QStringList{"meEntry", "btPreveriPIN", "btChangePIN", "meQualified", "btPreveriSPIN",
                                     "btAktivirajSPIN", "cbSkin"}));
    }

    void wrongThenRightPin() {
        const auto profile = DemoProfile("hpc-v6");
        Fixture f;
        ModalAnswerer boxes;
        f.Insert(profile);
        QVERIFY(f.reportShown());
        QCOMPARE(f.text("lblPin1"), Tries(3));
        boxes.texts.clear();

        boxes.pins = {{QStringLiteral("1111")}};
        f.press("btPreveriPIN");
        // The box gives the tries the card reports after the try, as the label behind it does.
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("Preverjanje PIN ni uspelo! Napačen PIN. Preostali "
                                                         "poizkusi: 2. (CKR_PIN_INCORRECT)")});
        QCOMPARE(f.text("lblPin1"), Tries(2));
        QCOMPARE(f.text("lblPin4"), QStringLiteral("Status: OK"));

        boxes.texts.clear();
        boxes.pins = {{ProfileSecret(profile, "pin")}};
        f.press("btPreveriPIN");
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("Preverjanje PIN uspelo!")});
        QCOMPARE(f.text("lblPin1"), Tries(3));

        boxes.texts.clear();
        boxes.pins = {{}};
        f.press("btPreveriPIN");
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("Preverjanje PIN prekinjeno!")});
        QCOMPARE(boxes.dialogs, 3);
    }

    void spinIsActivatedWithTheTpin() {
        const auto profile = DemoProfile("hpc-v6");
        const QString tpin = ProfileSecret(profile, "tpin");
        if (tpin.size() != 8)
            QSKIP("the demo card's TPIN does not fit the dialog's 8 digits");
        Fixture f;
        ModalAnswerer boxes;
        f.Insert(profile);
        QVERIFY(f.reportShown());
        QCOMPARE(f.text("lblSPIN4"), QStringLiteral("Status: Neaktiviran"));
        boxes.texts.clear();

        const QString newSpin = QStringLiteral("135790");
        boxes.pins = {{tpin, newSpin}};
        f.press("btAktivirajSPIN");
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("Aktiviranje KDP uspelo!")});
        QCOMPARE(f.text("lblSPIN4"), QStringLiteral("Status: Aktiviran"));
        QCOMPARE(f.text("lblTPIN4"), QStringLiteral("Status: Uporabljen"));
        QVERIFY(!f.enabled("btAktivirajSPIN") && f.enabled("btChangeSPIN"));

        boxes.texts.clear();
        boxes.pins = {{newSpin}};
        f.press("btPreveriSPIN");
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("Preverjanje SPIN uspelo!")});
    }

    void blockedPinIsUnblockedWithThePuk() {
        const auto profile = DemoProfile("hpc-v6");
        Fixture f;
        ModalAnswerer boxes;
        f.Insert(profile);
        QVERIFY(f.reportShown());
        for (int left = 2; left >= 0; --left) {
            boxes.pins = {{QStringLiteral("0000")}};
            bool askedAboutTheLastTry = false;
            if (left == 0) // the last try is asked about first; going on spends it
                boxes.steps.push_back([&askedAboutTheLastTry](QWidget* modal) {
                    if (modal->objectName() != QLatin1String("LastTryBox"))
                        return false;
                    askedAboutTheLastTry = true;
                    for (QAbstractButton* button : modal->findChildren<QAbstractButton*>())
                        if (button->text() == QLatin1String("Nadaljuj"))
                            button->click();
                    return true;
                });
            f.press("btPreveriPIN");
            QCOMPARE(f.text("lblPin1"), Tries(left));
            QCOMPARE(askedAboutTheLastTry, left == 0);
        }
        QCOMPARE(f.text("lblPin4"), QStringLiteral("Status: Zaklenjen"));
        QVERIFY(f.enabled("btOdkleniPIN") && !f.enabled("btChangePIN"));

        boxes.texts.clear();
        const QString newPin = QStringLiteral("4321");
        boxes.pins = {{ProfileSecret(profile, "puk"), newPin}};
        f.press("btOdkleniPIN");
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("Odklepanje PIN uspelo!")});
        QCOMPARE(f.text("lblPin1"), Tries(3));
        QCOMPARE(f.text("lblPin4"), QStringLiteral("Status: OK"));
        QVERIFY(!f.enabled("btOdkleniPIN") && f.enabled("btChangePIN"));

        boxes.texts.clear();
        boxes.pins = {{newPin}};
        f.press("btPreveriPIN");
        QCOMPARE(boxes.texts, QStringList{QStringLiteral("Preverjanje PIN uspelo!")});
    }

    void removalEmptiesAndHides() {
        const auto profile = DemoProfile("hpc-v6");
        Fixture f;
        ModalAnswerer boxes;
        f.Insert(profile);
        QVERIFY(f.reportShown());
        const QString tries = f.text("lblPin1");
        f.card->Remove();
        QTRY_VERIFY_WITH_TIMEOUT(f.memo("meEntry").isEmpty() && f.memo("meQualified").isEmpty(), kWait);
        QVERIFY(!f.shown("gbNDP") && !f.shown("gbKDP"));
        for (const char* button : {"btOdkleniPIN", "btChangePIN", "btAktivirajSPIN", "btChangeSPIN"})
            QVERIFY2(!f.enabled(button), button);
        // The labels keep what they showed.
        QCOMPARE(f.text("lblPin1"), tries);

        // The card comes back: the report again.
        f.Insert(profile);
        QVERIFY(QTest::qWaitFor([&] { return !f.memo("meEntry").isEmpty(); }, kWait));
    }

    void cardOfAnotherKindChangesNothing() {
        // A health-insurance card's ATR (a known row, but not an HPC one).
        TempDir dir;
        const auto profile = dir / "hic.json";
        kalvo::sim::WriteProfile(kalvo::sim::MakeHpcProfile("3B7F96000080318065B085040120F20001829000",
                                                            kalvo::sim::AnswerStyle::T0, "6"),
                                 profile);
        Fixture f;
        ModalAnswerer boxes;
        f.Insert(profile);
        // Delivered: the reader shows the card and the queue is drained.
        QVERIFY(QTest::qWaitFor(
            [&] {
                const kalvo::TPCSCReader* r = f.window->PCSC()->GetPCSCReader(f.card->ReaderName());
                return r != nullptr && r->CardState() == kalvo::TCardState::csAvailable &&
                       !f.window->PCSC()->HasPendingEvents();
            },
            kWait));
        QTest::qWait(300);
        QVERIFY(f.memo("meEntry").isEmpty() && !f.shown("gbNDP") && !f.shown("gbKDP"));
        QCOMPARE(f.text("lblPin1"), QStringLiteral("HPC"));
        QCOMPARE(boxes.texts, QStringList{});
        QCOMPARE(f.status(), QStringLiteral("Vstavi profesionalno kartico!"));
    }

    void missingMiddlewareIsReported() {
        const auto profile = DemoProfile("hpc-v6");
        Fixture f("libgclib-not-installed.so");
        ModalAnswerer boxes;
        f.Insert(profile);
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), kWait);
        QCOMPARE(boxes.texts,
                 QStringList{QStringLiteral(
                     "Ne morem zagnati medprogramja! Knjižnice libgclib-not-installed.so ni mogoče "
                     "najti ali naložiti. Namestite vmesno programsko opremo izdajatelja kartice, "
                     "nato kartico izvlecite in jo vstavite znova.")});
        QCOMPARE(f.status(),
                 QStringLiteral("Vmesna programska oprema ni nameščena (manjka libgclib-not-installed.so)."));
        QVERIFY(!f.shown("gbNDP") && !f.shown("gbKDP"));
        // No PIN-state refresh after a module that could not be opened.
        QCOMPARE(f.text("lblPin1"), QStringLiteral("HPC"));
    }

    void pcscdStoppedAndStartedUnderTheWindow() {
        const auto profile = DemoProfile("hpc-v6");
        Fixture f;
        ModalAnswerer boxes;
        QTRY_VERIFY_WITH_TIMEOUT(f.window->PCSC()->ReaderList().size() == 2, kWait);
        QCOMPARE(Script("pcscd-stop.sh"), 0);
        const bool gone = QTest::qWaitFor([&] { return f.window->PCSC()->ReaderList().empty(); }, kWait);
        // pcscd comes back whatever happened, so the tests after this one find it.
        QCOMPARE(Script("pcscd-start.sh"), 0);
        QVERIFY(gone);
        QTRY_VERIFY_WITH_TIMEOUT(f.window->PCSC()->ReaderList().size() == 2, kWait);
        f.Insert(profile);
        QVERIFY(f.reportShown());
        QVERIFY(f.shown("gbNDP"));
    }

    // The details view from the tool bar and from a memo's own menu, over the certificates the report read
    // through its token access: the token's bytes reach the issuer check and the saved file alike.
    void certificateDetailsFromToolBarAndMemoMenu() {
        const auto profile = DemoProfile("hpc-v6");
        const std::filesystem::path profiles = profile.parent_path();
        const std::vector<kalvo::TBytes> onCard{ReadDer(profiles / "hpc-v6-entry-auth.der"),
                                                ReadDer(profiles / "hpc-v6-entry-enc.der"),
                                                ReadDer(profiles / "hpc-v6-qualified-sign.der")};
        IssuerAnswers issuers;
        issuers.answers = {IssuerTrust::Trusted, IssuerTrust::Trusted, IssuerTrust::CannotTell};
        Fixture f(GCLIB_MODULE, issuers.Check());
        ModalAnswerer boxes;
        QVERIFY(!f.detailsEnabled());
        QVERIFY(!f.child<QAction>("PodrobnostiPotrdila1")->isEnabled());
        f.Insert(profile);
        QVERIFY(f.reportShown());
        QTRY_VERIFY_WITH_TIMEOUT(f.detailsEnabled(), kWait);
        QVERIFY(f.child<QAction>("PodrobnostiPotrdila1")->isEnabled());
        QCOMPARE(issuers.calls.size(), std::size_t{1});
        QVERIFY(issuers.calls[0] == onCard);
        QVERIFY(!f.noticeShown());
        QCOMPARE(f.status(), QString());

        // The tool bar: every certificate of both tokens, the first one shown.
        ViewSeen fromToolBar;
        boxes.steps = {[&](QWidget* modal) {
            if (!RecordView(modal, fromToolBar))
                return false;
            static_cast<QDialog*>(modal)->reject();
            return true;
        }};
        QTest::mouseClick(f.child<QToolButton>("tbCertDetails"), Qt::LeftButton);
        QCOMPARE(fromToolBar.certificates.size(), 3);
        QVERIFY(fromToolBar.certificates[0].startsWith(QLatin1String("HPC-Entry 1: ")));
        QVERIFY(fromToolBar.certificates[2].startsWith(QLatin1String("HPC-Qualified 1: ")));
        QCOMPARE(fromToolBar.current, 0);
        QCOMPARE(fromToolBar.trust, QString::fromUtf8(truststore::IssuerTrustText(IssuerTrust::Trusted)));

        // The qualified memo's menu: that token's certificate, saved as the user names it.
        QTemporaryDir saveTo;
        const QString file = saveTo.filePath(QStringLiteral("podpis.cer"));
        QStringList menuItems;
        ViewSeen fromMenu;
        boxes.steps = {
            [&](QWidget* modal) {
                auto* menu = qobject_cast<QMenu*>(modal);
                if (menu == nullptr)
                    return false;
                for (QAction* action : menu->actions())
                    if (!action->isSeparator())
                        menuItems << action->text();
                menu->setActiveAction(menu->findChild<QAction*>(QStringLiteral("PodrobnostiPotrdilaMemo")));
                QTest::keyClick(menu, Qt::Key_Return);
                return true;
            },
            [&](QWidget* modal) {
                if (!RecordView(modal, fromMenu))
                    return false;
                QMetaObject::invokeMethod(modal->findChild<QPushButton*>(QStringLiteral("btSave")), "click",
                                          Qt::QueuedConnection);
                return true;
            },
            [&](QWidget* modal) {
                auto* dialog = qobject_cast<QFileDialog*>(modal);
                if (dialog == nullptr)
                    return false;
                dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(file);
                QMetaObject::invokeMethod(dialog, "accept");
                return true;
            },
            [&](QWidget* modal) {
                auto* view = qobject_cast<kalvo::CertificateView*>(modal);
                if (view == nullptr || view->findChild<QLabel*>(QStringLiteral("lbSaved"))->text().isEmpty())
                    return false;
                view->reject();
                return true;
            }};
        auto* memo = f.child<QPlainTextEdit>("meQualified");
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(20, 20),
                                memo->viewport()->mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(memo->viewport(), &click);
        QCOMPARE(boxes.steps.size(), std::size_t{0});
        QVERIFY2(menuItems.size() > 1 && menuItems.last() == QStringLiteral("Podrobnosti potrdila ..."),
                 qPrintable(menuItems.join(QLatin1Char('|'))));
        QCOMPARE(fromMenu.current, 2);
        QCOMPARE(fromMenu.trust, QString::fromUtf8(truststore::IssuerTrustText(IssuerTrust::CannotTell)));
        QVERIFY(ReadDer(file.toStdString()) == onCard[2]);
        QVERIFY(!boxes.icons.contains(QMessageBox::Critical));
    }

    // The notice follows the answers: any certificate whose CA is not installed raises it with one status
    // line; "cannot tell" (no store) says nothing about the CA and raises none. Closing the notice keeps the
    // line; taking the card out takes both and the details.
    void issuerNoticeFollowsTheAnswers_data() {
        QTest::addColumn<int>("second");
        QTest::addColumn<bool>("notice");
        QTest::addRow("all trusted") << int(IssuerTrust::Trusted) << false;
        QTest::addRow("one not installed") << int(IssuerTrust::NotInstalled) << true;
        QTest::addRow("cannot tell") << int(IssuerTrust::CannotTell) << false;
    }
    void issuerNoticeFollowsTheAnswers() {
        QFETCH(int, second);
        QFETCH(bool, notice);
        const auto profile = DemoProfile("hpc-v6");
        IssuerAnswers issuers;
        issuers.answers = {IssuerTrust::Trusted, static_cast<IssuerTrust>(second), IssuerTrust::Trusted};
        Fixture f(GCLIB_MODULE, issuers.Check());
        ModalAnswerer boxes;
        f.Insert(profile);
        QVERIFY(f.reportShown());
        QTRY_VERIFY_WITH_TIMEOUT(f.detailsEnabled(), kWait);
        QCOMPARE(f.noticeShown(), notice);
        QCOMPARE(f.status(), notice ? kIssuerMissing : QString());
        // Only the report's expiry warning came as a box.
        QCOMPARE(boxes.texts.size(), 1);
        if (notice) {
            QCOMPARE(f.child<QPushButton>("btInstallCerts")->text(),
                     QStringLiteral("Namesti ORVA certifikate"));
            for (const char* name : {"pnIssuerNotice", "lbIssuerNotice", "btInstallCerts", "btCloseNotice"})
                QVERIFY2(!f.child<QWidget>(name)->accessibleName().isEmpty(), name);
            QTest::mouseClick(f.child<QToolButton>("btCloseNotice"), Qt::LeftButton);
            QVERIFY(!f.noticeShown());
            QCOMPARE(f.status(), kIssuerMissing);
        }
        f.card->Remove();
        QTRY_VERIFY_WITH_TIMEOUT(f.memo("meEntry").isEmpty(), kWait);
        QVERIFY(!f.noticeShown());
        QVERIFY(!f.detailsEnabled());
        // The card is gone, and the window asks for one again.
        QCOMPARE(f.status(), QStringLiteral("Vstavi profesionalno kartico!"));
    }

    // Mirtan started from the notice or from the tool bar: the store is asked again when it has ended, and
    // the notice and its status line go once the CA is there.
    void issuerCheckedAgainAfterMirtan_data() {
        QTest::addColumn<QString>("button");
        QTest::addRow("the notice's button") << "btInstallCerts";
        QTest::addRow("the tool bar's") << "tbOrvaCert";
    }
    void issuerCheckedAgainAfterMirtan() {
        QFETCH(QString, button);
        const auto profile = DemoProfile("hpc-v6");
        QTemporaryDir dir;
        const QString record = dir.filePath(QStringLiteral("mirtan-ran"));
        qputenv("KALVO_STAND_IN_RECORD", record.toLocal8Bit());
        qputenv("KALVO_STAND_IN_MS", "100");
        IssuerAnswers issuers;
        // The CA counts as installed once the stand-in has run.
        issuers.answer = [&] {
            return QFile::exists(record) ? IssuerTrust::Trusted : IssuerTrust::NotInstalled;
        };
        Fixture f(GCLIB_MODULE, issuers.Check());
        ModalAnswerer boxes;
        f.Insert(profile);
        QVERIFY(f.reportShown());
        QTRY_VERIFY_WITH_TIMEOUT(f.noticeShown(), kWait);
        QCOMPARE(f.status(), kIssuerMissing);
        QCOMPARE(issuers.calls.size(), std::size_t{1});

        QTest::mouseClick(f.child<QAbstractButton>(qPrintable(button)), Qt::LeftButton);
        QVERIFY(QFile::exists(record));
        QCOMPARE(issuers.calls.size(), std::size_t{2});
        QVERIFY(issuers.calls[1] == issuers.calls[0]);
        QVERIFY(!f.noticeShown());
        QCOMPARE(f.status(), QString());
        QVERIFY(f.detailsEnabled());
        QVERIFY(!boxes.icons.contains(QMessageBox::Critical));
    }

    void closingBeforeAnyCardEndsTheMonitor() {
        const int before = ThreadCount();
        {
            Fixture f;
            QTRY_VERIFY_WITH_TIMEOUT(f.window->PCSC()->ReaderList().size() == 2, kWait);
            QVERIFY(ThreadCount() > before);
            QVERIFY(f.window->close());
            QVERIFY(!f.window->Initialized());
            QVERIFY(f.window->PCSC() == nullptr);
            // The frame close stopped the worker already, before the window is freed.
            QTRY_COMPARE_WITH_TIMEOUT(ThreadCount(), before, 2000);
        }
        QCOMPARE(ThreadCount(), before);
        // Closing ended every event loop, and the later ones would return at once: a short run of the
        // application's own loop clears that for the tests that follow.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }

    // A card that stops answering holds the middleware in SCardTransmit for good (the virtual reader never
    // times out). After the limit the window says so in a box and is usable again, showing nothing of the
    // card; put in anew, a card is read again.
    void aCardThatStopsAnsweringIsGivenUp() {
        const auto profile = DemoProfile("hpc-v6");
        Fixture f(GCLIB_MODULE, {}, std::chrono::milliseconds(1500));
        ModalAnswerer boxes;
        f.Insert(profile, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), kWait);
        QVERIFY2(boxes.texts.front().startsWith(QStringLiteral("Kartica se ne odziva. ")),
                 qPrintable(boxes.texts.front()));
        QCOMPARE(boxes.icons.front(), QMessageBox::Critical);
        QVERIFY(f.memo("meEntry").isEmpty() && !f.shown("gbNDP") && !f.shown("gbKDP"));
        for (const char* button : {"btOdkleniPIN", "btChangePIN", "btAktivirajSPIN", "btChangeSPIN"})
            QVERIFY2(!f.enabled(button), button);
        QCOMPARE(kalvo::BoundedCall::AbandonedCallsRunning(), 1);

        // Taken out, the card ends the stuck call; put in again (answering now), it is reported.
        const std::string reader = f.card->ReaderName();
        f.card.reset();
        QTRY_COMPARE_WITH_TIMEOUT(kalvo::BoundedCall::AbandonedCallsRunning(), 0, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(
            f.window->PCSC()->GetPCSCReader(reader)->CardState() == kalvo::TCardState::csNoCard, kWait);
        boxes.texts.clear();
        f.Insert(profile);
        QVERIFY(f.reportShown());
        QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, kWait);
        QVERIFY2(boxes.texts.front().contains(QStringLiteral("POZOR : NAROČITE NOVO KARTICO!")),
                 qPrintable(boxes.texts.front()));
    }

    // SIGTERM ends the Kalvo program within two seconds, also while the report's box is open and while its
    // card does not answer (the report's call hangs in the middleware).
    void theProgramEndsOnSigtermWhateverItDoes_data() {
        QTest::addColumn<int>("muteAfter");
        QTest::addRow("the expiry box is open") << -1;
        QTest::addRow("the card does not answer") << 0;
    }
    void theProgramEndsOnSigtermWhateverItDoes() {
        QFETCH(int, muteAfter);
        const auto profile = DemoProfile("hpc-v6");
        QTemporaryDir home;
        QProcess kalvo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), home.path()); // the issuer check reads a store of its own
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), QFileInfo(QStringLiteral(GCLIB_MODULE)).path());
        kalvo.setProcessEnvironment(env);
        kalvo.start(QStringLiteral(KALVO_PROGRAM), {});
        QVERIFY(kalvo.waitForStarted());
        const QString tasks = QStringLiteral("/proc/%1/task").arg(kalvo.processId());
        QVERIFY(QTest::qWaitFor(
            [&] { return QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() >= 2; }, kWait));
        TempDir dir;
        VirtualCardOptions options;
        options.profile = profile;
        options.state = dir / "state.json";
        if (muteAfter >= 0)
            options.muteAfter = muteAfter;
        const VirtualCard card(options);
        // Time for the report and its box, or for the call to be stuck well before its limit.
        QTest::qWait(3000);
        QElapsedTimer clock;
        clock.start();
        ::kill(static_cast<pid_t>(kalvo.processId()), SIGTERM);
        const bool ended = kalvo.waitForFinished(5000);
        const qint64 elapsed = clock.elapsed();
        if (!ended)
            kalvo.kill();
        QVERIFY(ended);
        QVERIFY2(elapsed < 2000, qPrintable(QString::number(elapsed)));
        QCOMPARE(kalvo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(kalvo.exitCode(), 0);
    }

    void theProgramStartsAndClosesCleanly() {
        QProcess kalvo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        kalvo.setProcessEnvironment(env);
        kalvo.start(QStringLiteral(KALVO_PROGRAM), {});
        QVERIFY(kalvo.waitForStarted());
        const QString tasks = QStringLiteral("/proc/%1/task").arg(kalvo.processId());
        // Up when its monitor thread runs.
        QVERIFY(QTest::qWaitFor(
            [&] { return QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size() >= 2; }, kWait));
        QCOMPARE(QFileInfo(QStringLiteral(KALVO_PROGRAM)).dir().dirName(), QStringLiteral("bin"));
        // SIGTERM closes the window as the frame does.
        ::kill(static_cast<pid_t>(kalvo.processId()), SIGTERM);
        QVERIFY(kalvo.waitForFinished(5000));
        QCOMPARE(kalvo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(kalvo.exitCode(), 0);
        QVERIFY(QFile::exists(settings_.path() + QStringLiteral("/ORVA/Kalvo.conf")));
    }

    // A stored style that is not text makes the start-up show a box before the window is up. A SIGTERM then
    // ends that box and the program at once, instead of waiting for someone to answer the box.
    void aStopRequestDuringTheStartUpBoxEndsTheProgram() {
        const QString conf = settings_.path() + QStringLiteral("/ORVA/Kalvo.conf");
        QVERIFY(QDir().mkpath(QFileInfo(conf).path()));
        {
            QFile file(conf);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("[General]\nGUISkin=Onyx Blue, Windows\n");
        }
        QProcess kalvo;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        kalvo.setProcessEnvironment(env);
        kalvo.start(QStringLiteral(KALVO_PROGRAM), {});
        QVERIFY(kalvo.waitForStarted());
        // Time to reach the box; a request that comes earlier must end it all the same.
        QTest::qWait(1000);
        ::kill(static_cast<pid_t>(kalvo.processId()), SIGTERM);
        const bool ended = kalvo.waitForFinished(5000);
        if (!ended)
            kalvo.kill();
        QFile::remove(conf);
        QVERIFY(ended);
        QCOMPARE(kalvo.exitStatus(), QProcess::NormalExit);
        QCOMPARE(kalvo.exitCode(), 0);
    }
};

QTEST_MAIN(TestMainWindow)
#include "main_window_test.moc"
