// The certificate details view on its own: the fields it shows, choosing among several certificates, the
// keyboard and screen-reader names, and saving through the save dialog (DER and PEM bytes, the question
// before replacing a file, a refused name).
#include "certificate_view.h"
#include "services_support.h"
#include "test_certificates.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <ctime>
#include <deque>
#include <optional>

using kalvo::CertificateDetails;
using kalvo::CertificateView;
using kalvo::NameAttribute;
using kalvo::TokenCertificates;
using kalvo::TokenVariant;
using kalvo::ViewedCertificate;
using kalvo::testing::Wall;
using truststore::IssuerInStores;
using truststore::IssuerTrust;

namespace {

// A certificate as the core would read it, with DER bytes of a real certificate so that the export writes
// what a token would hold.
CertificateDetails Details(const std::string& commonName, const std::string& serial) {
    kalvo::testing::CertificateSpec spec;
    spec.Subject = {{"C", "SI"}, {"O", "Zdravstveni dom"}, {"CN", commonName}};
    spec.NotBefore = Wall(2025, 1, 31, 23, 30);
    spec.NotAfter = Wall(2027, 7, 15, 8, 5);
    CertificateDetails details;
    details.Der = kalvo::testing::MakeCertificate(spec);
    details.Subject = {{"2.5.4.6", "C", "SI"},
                       {"2.5.4.10", "O", "Zdravstveni dom"},
                       {"2.5.4.3", "CN", commonName},
                       {"2.5.4.5", "serialNumber", "PNOSI-1234"}};
    details.Issuer = {{"2.5.4.3", "CN", "Test CA"}, {"2.5.4.10", "O", "ORVA"}, {"2.5.4.6", "C", "SI"}};
    details.SerialNumber = serial;
    details.NotBefore = spec.NotBefore;
    details.NotAfter = spec.NotAfter;
    details.KeyUsage = {"digitalni podpis", "šifriranje ključev"};
    details.ExtendedKeyUsage = {"overjanje odjemalca", "zaščita e-pošte", "1.3.6.1.4.1.32473.9"};
    details.Sha1 = std::string(40, 'A');
    details.Sha256 = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
    return details;
}

std::vector<TokenCertificates> TwoTokens() {
    TokenCertificates entry;
    entry.Variant = TokenVariant::Entry;
    entry.Label = "HPC-Entry";
    entry.Certificates = {Details("Ana Novak", "01:A3:FF"), Details("Ana Novak (šifriranje)", "02")};
    TokenCertificates qualified;
    qualified.Variant = TokenVariant::Qualified;
    qualified.Label = "HPC-Qualified";
    qualified.Certificates = {Details("Ana Novak (podpis)", "7F:00")};
    qualified.Certificates[0].KeyUsage.clear();
    qualified.Certificates[0].ExtendedKeyUsage.clear();
    return {entry, qualified};
}

QByteArray Bytes(const kalvo::TBytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Answers the modal windows the view opens: each save dialog with the next entry of `files` (a name typed
// into it, with the PEM kind chosen first when asked; none cancels), each message box with the button
// whose text is the next entry of `buttons` (an empty entry presses Enter). It records what the user saw,
// so an unexpected window fails the test instead of hanging it.
class ModalDriver : public QObject {
public:
    struct File {
        QString name;
        bool pem = false;
    };

    ModalDriver() {
        connect(&timer_, &QTimer::timeout, this, &ModalDriver::Answer);
        timer_.start(5);
    }
    std::deque<std::optional<File>> files;
    std::deque<QString> buttons;
    QStringList offered; // the name in each save dialog as it opened
    QStringList filters; // the kinds the first save dialog offered
    QStringList texts;   // each message box's text
    QList<QMessageBox::Icon> icons;

private:
    void Answer() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible())
            return;
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            offered << (name != nullptr ? name->text() : QStringLiteral("?"));
            if (filters.isEmpty())
                filters = dialog->nameFilters();
            if (files.empty() || !files.front() || name == nullptr) {
                if (!files.empty())
                    files.pop_front();
                dialog->reject();
                return;
            }
            const File file = *files.front();
            files.pop_front();
            if (file.pem) {
                // Chosen from the kind box as a user would, so the dialog reacts as to a user.
                auto* kinds = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
                kinds->setFocus();
                QTest::keyClick(kinds, Qt::Key_Down);
            }
            name->setText(file.name);
            QMetaObject::invokeMethod(dialog, "accept");
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            texts << box->text();
            icons << box->icon();
            const QString wanted = buttons.empty() ? QString() : buttons.front();
            if (!buttons.empty())
                buttons.pop_front();
            if (wanted.isEmpty()) {
                QTest::keyClick(box, Qt::Key_Return);
                return;
            }
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == wanted) {
                    button->click();
                    return;
                }
            }
            box->reject();
        }
    }
    QTimer timer_;
};

// The three certificates' answers: trusted everywhere, lacking in a Firefox profile, and no store read.
std::vector<IssuerInStores> Answers() {
    return {{IssuerTrust::Trusted, {}, {}},
            {IssuerTrust::NotInstalled, {"Firefox (profil default-esr)"}, {}},
            {IssuerTrust::CannotTell, {}, {}}};
}

struct Fixture {
    explicit Fixture(std::vector<IssuerInStores> issuers = Answers())
        : view(kalvo::ListCertificates(TwoTokens(), issuers)) {
        QVERIFY(folder.isValid());
        view.SetSaveFolder(folder.path());
        view.show();
    }
    template <class T> T* child(const char* name) const { return view.findChild<T*>(QLatin1String(name)); }
    QString field(const char* name) const {
        if (auto* edit = child<QLineEdit>(name))
            return edit->text();
        return child<QPlainTextEdit>(name)->toPlainText();
    }
    QString path(const char* name) const { return folder.filePath(QLatin1String(name)); }
    void save() { QTest::mouseClick(child<QPushButton>("btSave"), Qt::LeftButton); }

    QTemporaryDir folder;
    CertificateView view;
};

} // namespace

class CertificateViewTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        kalvo::test::QuietOffscreenPluginWarnings();
        // The view shows certificate times in local time; CTest sets this zone too.
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        tzset();
    }

    void timesAreLocal_data() {
        QTest::addColumn<int>("hour");
        QTest::addColumn<int>("minute");
        QTest::addColumn<int>("month");
        QTest::addColumn<int>("day");
        QTest::addColumn<QString>("shown");
        QTest::addRow("winter, next day") << 23 << 30 << 1 << 31 << "01.02.2026 00:30";
        QTest::addRow("summer") << 8 << 5 << 7 << 15 << "15.07.2026 10:05";
        QTest::addRow("before the clocks go forward") << 0 << 59 << 3 << 29 << "29.03.2026 01:59";
        QTest::addRow("after the clocks go forward") << 1 << 0 << 3 << 29 << "29.03.2026 03:00";
    }
    void timesAreLocal() {
        QFETCH(int, hour);
        QFETCH(int, minute);
        QFETCH(int, month);
        QFETCH(int, day);
        QFETCH(QString, shown);
        QCOMPARE(kalvo::FormatCertificateTime(
                     Wall(2026, static_cast<unsigned>(month), static_cast<unsigned>(day), hour, minute)),
                 shown);
    }

    void fieldsOfTheChosenCertificate() {
        Fixture f;
        QCOMPARE(f.view.windowTitle(), QStringLiteral("Podrobnosti potrdila"));
        auto* box = f.child<QComboBox>("cbCertificate");
        QCOMPARE(box->count(), 3);
        QCOMPARE(box->itemText(0), QStringLiteral("HPC-Entry 1: Ana Novak"));
        QCOMPARE(box->itemText(1), QStringLiteral("HPC-Entry 2: Ana Novak (šifriranje)"));
        QCOMPARE(box->itemText(2), QStringLiteral("HPC-Qualified 1: Ana Novak (podpis)"));
        QCOMPARE(f.view.CurrentIndex(), 0);

        QCOMPARE(f.field("edSubject"), QStringLiteral("C = SI\nO = Zdravstveni dom\nCN = Ana Novak\n"
                                                      "serialNumber = PNOSI-1234"));
        QCOMPARE(f.field("edIssuer"), QStringLiteral("CN = Test CA\nO = ORVA\nC = SI"));
        QCOMPARE(f.field("edSerialNumber"), QStringLiteral("01:A3:FF"));
        QCOMPARE(f.field("edValidFrom"), QStringLiteral("01.02.2025 00:30"));
        QCOMPARE(f.field("edValidTo"), QStringLiteral("15.07.2027 10:05"));
        QCOMPARE(f.field("edKeyUsage"), QStringLiteral("digitalni podpis, šifriranje ključev"));
        QCOMPARE(f.field("edExtendedKeyUsage"),
                 QStringLiteral("overjanje odjemalca, zaščita e-pošte, 1.3.6.1.4.1.32473.9"));
        QCOMPARE(f.field("edSha1"), QString(40, QLatin1Char('A')));
        QCOMPARE(f.field("edSha256"),
                 QStringLiteral("0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF"));
        QCOMPARE(f.field("edIssuerTrust"),
                 QString::fromUtf8(truststore::IssuerTrustText(IssuerTrust::Trusted)));

        // Another certificate: every field follows, and one without usages says so.
        f.view.SelectToken(TokenVariant::Qualified);
        QCOMPARE(f.view.CurrentIndex(), 2);
        QCOMPARE(f.field("edSerialNumber"), QStringLiteral("7F:00"));
        QVERIFY(f.field("edSubject").contains(QStringLiteral("CN = Ana Novak (podpis)")));
        QCOMPARE(f.field("edKeyUsage"), QStringLiteral("(ni navedena)"));
        QCOMPARE(f.field("edExtendedKeyUsage"), QStringLiteral("(ni navedena)"));
        QCOMPARE(f.field("edIssuerTrust"),
                 QString::fromUtf8(truststore::IssuerTrustText(IssuerTrust::CannotTell)));
        f.view.SelectToken(TokenVariant::Entry);
        QCOMPARE(f.view.CurrentIndex(), 0);
    }

    // A name from the card with a line break or U+202E is shown escaped, as in the report: it cannot plant a
    // line of its own in the subject field or the choice, nor turn the rest around.
    void namesThatWriteLinesOfTheirOwnAreEscaped() {
        std::vector<TokenCertificates> tokens = TwoTokens();
        tokens[0].Certificates[0] = Details("Ana\nserialNumber = PNOSI-9999", "01");
        tokens[0].Certificates[0].Issuer = {{"2.5.4.3", "CN", "Test CA\u202EAC"}};
        CertificateView view(kalvo::ListCertificates(tokens, Answers()));
        view.show();
        QCOMPARE(view.findChild<QComboBox*>(QStringLiteral("cbCertificate"))->itemText(0),
                 QStringLiteral("HPC-Entry 1: Ana\\u000AserialNumber = PNOSI-9999"));
        QCOMPARE(view.findChild<QPlainTextEdit*>(QStringLiteral("edSubject"))->toPlainText(),
                 QStringLiteral("C = SI\nO = Zdravstveni dom\nCN = Ana\\u000AserialNumber = PNOSI-9999\n"
                                "serialNumber = PNOSI-1234"));
        QCOMPARE(view.findChild<QPlainTextEdit*>(QStringLiteral("edIssuer"))->toPlainText(),
                 QStringLiteral("CN = Test CA\\u202EAC"));
    }

    // The answers follow the certificates in the order both tokens list them; a short list of answers
    // leaves the rest unknown rather than shifting them.
    void answersFollowTheCertificates() {
        const auto list =
            kalvo::ListCertificates(TwoTokens(), {{IssuerTrust::NotInstalled, {"Firefox (profil a)"}, {}},
                                                  {IssuerTrust::Trusted, {}, {}}});
        QCOMPARE(list.size(), std::size_t{3});
        QCOMPARE(list[0].Number, 1);
        QCOMPARE(list[1].Number, 2);
        QCOMPARE(list[2].Number, 1);
        QVERIFY(list[2].Variant == TokenVariant::Qualified);
        QVERIFY(list[0].Trust == IssuerTrust::NotInstalled);
        QVERIFY(list[1].Trust == IssuerTrust::Trusted);
        QVERIFY(list[2].Trust == IssuerTrust::CannotTell);
        QCOMPARE(list[0].StoresLacking, std::vector<std::string>{"Firefox (profil a)"});
        QVERIFY(list[1].StoresLacking.empty() && list[2].StoresLacking.empty());
        QCOMPARE(kalvo::SuggestedFileName(list[2]), QStringLiteral("HPC-Qualified-1.cer"));
    }

    // The stores without the chosen certificate's issuer follow the choice: none, the ones named, or a dash
    // when no store could be read; the stores that could not be read get a row of their own only when there
    // are some.
    void storesWithoutTheIssuerFollowTheChoice_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("lacking");
        QTest::addColumn<QString>("unreadable");
        QTest::addRow("every store holds it") << 0 << "(noben)"
                                              << "";
        QTest::addRow("two programs lack it")
            << 1 << "Firefox (profil default-esr), Thunderbird (profil default)"
            << "";
        QTest::addRow("one store locked") << 2 << "(noben)"
                                          << "Firefox (profil delo)";
        QTest::addRow("no store read") << 3 << "–"
                                       << "Chromium in drugi programi (~/.pki/nssdb)";
    }
    void storesWithoutTheIssuerFollowTheChoice() {
        QFETCH(int, index);
        QFETCH(QString, lacking);
        QFETCH(QString, unreadable);
        std::vector<TokenCertificates> tokens = TwoTokens();
        tokens[1].Certificates.push_back(tokens[1].Certificates[0]);
        CertificateView view(kalvo::ListCertificates(
            tokens, {{IssuerTrust::Trusted, {}, {}},
                     {IssuerTrust::NotInstalled,
                      {"Firefox (profil default-esr)", "Thunderbird (profil default)"},
                      {}},
                     {IssuerTrust::Trusted, {}, {"Firefox (profil delo)"}},
                     {IssuerTrust::CannotTell, {}, {"Chromium in drugi programi (~/.pki/nssdb)"}}}));
        view.show();
        auto* box = view.findChild<QComboBox*>(QStringLiteral("cbCertificate"));
        // From another certificate, so that the row's state is not the one the first showed.
        box->setCurrentIndex(index == 1 ? 2 : 1);
        box->setCurrentIndex(index);
        auto* stores = view.findChild<QLineEdit*>(QStringLiteral("edStoresLacking"));
        auto* unread = view.findChild<QLineEdit*>(QStringLiteral("edStoresUnreadable"));
        QCOMPARE(stores->text(), lacking);
        QCOMPARE(stores->accessibleName(), QStringLiteral("Programi brez izdajatelja"));
        QCOMPARE(unread->isVisible(), !unreadable.isEmpty());
        if (!unreadable.isEmpty()) {
            QCOMPARE(unread->text(), unreadable);
            QCOMPARE(unread->accessibleName(), QStringLiteral("Neberljive shrambe"));
        }
    }

    void keyboardAndScreenReaders() {
        Fixture f;
        f.view.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&f.view));
        // Picking another certificate with the keyboard alone.
        auto* box = f.child<QComboBox>("cbCertificate");
        QVERIFY(box->hasFocus());
        QTest::keyClick(box, Qt::Key_Down);
        QCOMPARE(f.field("edSerialNumber"), QStringLiteral("02"));

        QStringList order{QApplication::focusWidget()->objectName()};
        for (int i = 0; i < 13; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(order, (QStringList{"cbCertificate", "edSubject", "edIssuer", "edSerialNumber",
                                     "edValidFrom", "edValidTo", "edKeyUsage", "edExtendedKeyUsage", "edSha1",
                                     "edSha256", "edIssuerTrust", "edStoresLacking", "btSave", "btClose"}));
        for (QWidget* w : f.view.findChildren<QWidget*>()) {
            if (w->focusPolicy() != Qt::NoFocus && !w->objectName().isEmpty() &&
                !w->objectName().startsWith(QLatin1String("qt_")))
                QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
        }
        QCOMPARE(f.child<QLineEdit>("edSha256")->accessibleName(), QStringLiteral("Prstni odtis SHA-256"));

        // A label's mnemonic reaches its field; the read-only text is there to copy.
        QTest::keyClick(&f.view, Qt::Key_2, Qt::AltModifier);
        auto* sha256 = f.child<QLineEdit>("edSha256");
        QVERIFY(sha256->hasFocus());
        QTest::keyClick(sha256, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(sha256, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), sha256->text());
        QTest::keyClick(sha256, Qt::Key_X, Qt::ControlModifier);
        QTest::keyClicks(sha256, QStringLiteral("12"));
        QCOMPARE(sha256->text(), QApplication::clipboard()->text());

        QTest::keyClick(&f.view, Qt::Key_Escape);
        QVERIFY(!f.view.isVisible());
    }

    // DER and PEM, chosen by the dialog's kind when the typed name has no extension of its own.
    void savesTheTokensBytes_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("pem");
        QTest::addColumn<QString>("written");
        QTest::addRow("DER by default") << "ana" << false << "ana.cer";
        QTest::addRow("PEM chosen") << "ana" << true << "ana.pem";
        QTest::addRow("extension typed") << "ana.pem" << false << "ana.pem";
        QTest::addRow("the offered name") << "" << false << "HPC-Entry-2.cer";
    }
    void savesTheTokensBytes() {
        QFETCH(QString, typed);
        QFETCH(bool, pem);
        QFETCH(QString, written);
        Fixture f;
        f.child<QComboBox>("cbCertificate")->setCurrentIndex(1);
        const kalvo::TBytes der = TwoTokens()[0].Certificates[1].Der;
        ModalDriver driver;
        driver.files = {ModalDriver::File{typed.isEmpty() ? QStringLiteral("HPC-Entry-2.cer") : typed, pem}};
        f.save();

        QCOMPARE(driver.filters, (QStringList{"Potrdilo DER (*.cer)", "Potrdilo PEM (*.pem)"}));
        QCOMPARE(driver.offered, QStringList{QStringLiteral("HPC-Entry-2.cer")});
        QCOMPARE(driver.texts, QStringList());
        const QByteArray bytes = ReadFile(f.path(qPrintable(written)));
        if (written.endsWith(QLatin1String(".pem"))) {
            QVERIFY(bytes.startsWith("-----BEGIN CERTIFICATE-----\n"));
            QVERIFY(bytes.endsWith("-----END CERTIFICATE-----\n"));
            QByteArray body = bytes;
            body.replace("-----BEGIN CERTIFICATE-----", "").replace("-----END CERTIFICATE-----", "");
            QCOMPARE(QByteArray::fromBase64(body.simplified().replace(' ', "")), Bytes(der));
            QCOMPARE(bytes,
                     QByteArray::fromStdString(kalvo::EncodeCertificate(der, kalvo::ExportFormat::Pem)));
        } else {
            QCOMPARE(bytes, Bytes(der));
        }
        QCOMPARE(QDir(f.folder.path()).entryList(QDir::Files), QStringList{written});
        QVERIFY(f.child<QLabel>("lbSaved")->text().contains(f.path(qPrintable(written))));
    }

    // An existing file is replaced only after the user says so; Enter alone keeps it, and the dialog comes
    // back for another name.
    void replacingIsAsked_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("replaced");
        QTest::addRow("replace") << "Zamenjaj" << true;
        QTest::addRow("keep") << "Ne zamenjaj" << false;
        QTest::addRow("Enter") << "" << false;
    }
    void replacingIsAsked() {
        QFETCH(QString, answer);
        QFETCH(bool, replaced);
        Fixture f;
        const QString target = f.path("ana.cer");
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        ModalDriver driver;
        driver.files = {ModalDriver::File{QStringLiteral("ana.cer")}, std::nullopt};
        driver.buttons = {answer};
        f.save();

        QCOMPARE(driver.texts.size(), 1);
        QCOMPARE(driver.texts[0],
                 QStringLiteral("Datoteka »%1« že obstaja. Jo želite zamenjati?").arg(target));
        QCOMPARE(driver.icons[0], QMessageBox::Question);
        QCOMPARE(ReadFile(target), replaced ? Bytes(TwoTokens()[0].Certificates[0].Der) : QByteArray("old"));
        // Replaced: done. Kept: the dialog again, with the name to change.
        QCOMPARE(driver.offered.size(), replaced ? 1 : 2);
        if (!replaced)
            QCOMPARE(driver.offered[1], QStringLiteral("ana.cer"));
        QCOMPARE(QDir(f.folder.path()).entryList(QDir::Files), QStringList{"ana.cer"});
    }

    // A name of another kind is refused with the export's own reason, nothing is written, and the dialog
    // comes back; cancelling it ends the saving.
    void refusedNameIsReported() {
        Fixture f;
        ModalDriver driver;
        driver.files = {ModalDriver::File{QStringLiteral("ana.txt")}, std::nullopt};
        f.save();
        QCOMPARE(driver.texts.size(), 1);
        QCOMPARE(driver.icons[0], QMessageBox::Critical);
        QVERIFY(!driver.texts[0].isEmpty());
        QCOMPARE(driver.offered.size(), 2);
        QCOMPARE(QDir(f.folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(f.child<QLabel>("lbSaved")->text(), QString());
    }

    void cancelWritesNothing() {
        Fixture f;
        ModalDriver driver;
        driver.files = {std::nullopt};
        f.save();
        QCOMPARE(driver.offered, QStringList{QStringLiteral("HPC-Entry-1.cer")});
        QCOMPARE(driver.texts, QStringList());
        QCOMPARE(QDir(f.folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
};

QTEST_MAIN(CertificateViewTest)
#include "certificate_view_test.moc"
