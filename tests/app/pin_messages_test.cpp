// Qt Test of what the window says, against the fakes (the fake PC/SC library with a scripted version-6 card,
// the fake PKCS#11 module with the two tokens): the window without a card, a PIN operation the card refuses
// (its box in words with the tries the card reports after the try), a middleware that cannot be loaded, and
// "Navodila" when the desktop's opener fails. The window and the fakes as window_fixture.h builds them.
#include "launch.h"
#include "pin_dialog.h"
#include "window_fixture.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <deque>
#include <string>
#include <vector>

using namespace kalvo::test;

namespace {

const QString kInsertCard = QStringLiteral("Vstavi profesionalno kartico!");

// The SPIN activated.
constexpr PinRecords kActivated{{{"03"}, {"0A"}, {"03"}, {"03"}}};

} // namespace

class TestPinMessages : public WindowTest {
    Q_OBJECT

private slots:
    // Where the eye goes, the memos ask for a card while there is none: at the start and after one is taken
    // out; the token boxes are hidden then, and a card's report takes the text away.
    void withoutACardTheWindowAsksForOne() {
        WindowFixture f(*script_);
        ModalAnswerer boxes;
        QVERIFY(f.readerSeen());
        for (const char* memo : {"meEntry", "meQualified"}) {
            QCOMPARE(f.placeholder(memo), kInsertCard);
            QCOMPARE(f.child<QPlainTextEdit>(memo)->accessibleDescription(), kInsertCard);
            QVERIFY(f.memo(memo).isEmpty());
        }
        QCOMPARE(f.status(), kInsertCard);
        QVERIFY(!f.shown("gbNDP") && !f.shown("gbKDP"));

        QVERIFY(f.insert(kNewCard));
        for (const char* memo : {"meEntry", "meQualified"})
            QCOMPARE(f.placeholder(memo), QString());
        QVERIFY(f.shown("gbNDP") && f.shown("gbKDP"));
        QCOMPARE(f.status(), QString());

        fakepcsc::RemoveCard(kReader);
        QTRY_COMPARE_WITH_TIMEOUT(f.placeholder("meEntry"), kInsertCard, kWait);
        QCOMPARE(f.placeholder("meQualified"), kInsertCard);
        QVERIFY(f.memo("meEntry").isEmpty() && f.memo("meQualified").isEmpty());
        QCOMPARE(f.status(), kInsertCard);
        QVERIFY(!f.shown("gbNDP") && !f.shown("gbKDP"));
        QCOMPARE(boxes.texts, QStringList{});
    }

    // Without the PC/SC service the memos and the status line say so, in place of asking for a card, and the
    // card is shown once the service runs again.
    void withoutThePcscServiceTheWindowSaysSo() {
        WindowFixture f(*script_);
        ModalAnswerer boxes;
        QVERIFY(f.readerSeen());
        fakepcsc::SetServiceRunning(false);
        fakepcsc::KillContexts();
        QTRY_VERIFY_WITH_TIMEOUT(f.placeholder("meEntry").contains(QStringLiteral("ne teče")), kWait);
        QCOMPARE(f.placeholder("meQualified"), f.placeholder("meEntry"));
        QCOMPARE(f.status(), f.placeholder("meEntry"));
        fakepcsc::SetServiceRunning(true);
        fakepcsc::AddReader(kReader);
        QVERIFY(f.insert());
        QCOMPARE(f.placeholder("meEntry"), QString());
        QCOMPARE(boxes.texts, QStringList{});
    }

    // Started while the service does not run: the same, from the start.
    void startedWithoutThePcscServiceTheWindowSaysSo() {
        fakepcsc::Reset();
        fakepcsc::SetServiceRunning(false);
        kalvo::test::ThrowawaySettings settings;
        kalvo::TForm1Options options;
        options.ModulePath = KALVO_FAKE_PKCS11_PATH;
        options.MakeSession = [](kalvo::SessionHost host) {
            return std::make_unique<kalvo::CardSession>(std::move(host), FAKE_PCSC_PATH);
        };
        auto window = std::make_unique<kalvo::TForm1>(options);
        window->show();
        auto* memo = window->findChild<QPlainTextEdit*>(QStringLiteral("meEntry"));
        QTRY_VERIFY_WITH_TIMEOUT(memo->placeholderText().contains(QStringLiteral("ne teče")), kWait);
        window.reset();
        ClearQuit();
    }

    // A secret with no try left reads "Status: Zaklenjen", and no button offers an operation that presents
    // it: the PIN blocked and its PUK used up, the TPIN used up before the SPIN was activated.
    void lockedSecretsOfferNothing() {
        WindowFixture f(*script_);
        ModalAnswerer boxes;
        QVERIFY(f.readerSeen());
        QVERIFY(f.insert(PinRecords{{{"00"}, {"00"}, {"03", "01"}, {"00"}}}));
        QCOMPARE(f.text("lblPin4"), QStringLiteral("Status: Zaklenjen"));
        QCOMPARE(f.text("lblPUK4"), QStringLiteral("Status: Zaklenjen"));
        QCOMPARE(f.text("lblSPIN4"), QStringLiteral("Status: Neaktiviran"));
        QCOMPARE(f.text("lblTPIN1"), QStringLiteral("Preostali poizkusi: 0"));
        QCOMPARE(f.text("lblTPIN4"), QStringLiteral("Status: Zaklenjen"));
        for (const char* button :
             {"btPreveriPIN", "btChangePIN", "btOdkleniPIN", "btAktivirajSPIN", "btChangeSPIN"})
            QVERIFY2(!f.enabled(button), button);
        QVERIFY(f.enabled("btPreveriSPIN"));
        QCOMPARE(boxes.texts, QStringList{});
    }

    // A refused operation's box: the operation's own text, then why in words with what to do, the tries the
    // card reports after the try (read before the box), and the code last.
    void refusedOperationIsExplained_data() {
        QTest::addColumn<int>("card"); // 0: a new card, 1: the SPIN activated, 2: the PIN blocked
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("pins");
        QTest::addColumn<qulonglong>("loginAnswer");
        QTest::addColumn<int>("after");          // the secret whose record the card gives after the try
        QTest::addColumn<QString>("triesAfter"); // its tries then
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label"); // its tries label, now showing the card's count
        const QStringList pin{QStringLiteral("1111")};
        const QStringList spin{QStringLiteral("111111")};
        QTest::addRow("wrong PIN")
            << 0 << "btPreveriPIN" << pin << qulonglong{CKR_PIN_INCORRECT} << 0 << "02"
            << "Preverjanje PIN ni uspelo! Napačen PIN. Preostali poizkusi: 2. (CKR_PIN_INCORRECT)"
            << "lblPin1";
        QTest::addRow("last PIN try")
            << 0 << "btPreveriPIN" << pin << qulonglong{CKR_PIN_INCORRECT} << 0 << "00"
            << "Preverjanje PIN ni uspelo! Napačen PIN. Preostali poizkusi: 0. PIN je zaklenjen. Odklenite "
               "ga "
               "z gumbom »Odkleni PIN« in kodo PUK. (CKR_PIN_INCORRECT)"
            << "lblPin1";
        QTest::addRow("wrong old PIN")
            << 0 << "btChangePIN" << QStringList{QStringLiteral("1111"), QStringLiteral("2222")}
            << qulonglong{CKR_OK} << 0 << "01"
            << "Spreminjanje PIN ni uspelo! Napačen PIN. Preostali poizkusi: 1. (CKR_PIN_INCORRECT)"
            << "lblPin1";
        // The PIN locked after its record was read (another program spent its tries): a blocked PIN itself is
        // no longer offered for verifying.
        QTest::addRow("blocked PIN") << 0 << "btPreveriPIN" << pin << qulonglong{CKR_PIN_LOCKED} << 0 << "00"
                                     << "Preverjanje PIN ni uspelo! PIN je zaklenjen. Odklenite ga z gumbom "
                                        "»Odkleni PIN« in kodo PUK. "
                                        "(CKR_PIN_LOCKED)"
                                     << "lblPin1";
        QTest::addRow("blocked PUK") << 2 << "btOdkleniPIN"
                                     << QStringList{QStringLiteral("11111111"), QStringLiteral("2222")}
                                     << qulonglong{CKR_PIN_LOCKED} << 1 << "00"
                                     << "Odklepanje PIN ni uspelo! PUK je zaklenjen, zato PIN-a ni več "
                                        "mogoče odkleniti. Naročite novo "
                                        "kartico. (CKR_PIN_LOCKED)"
                                     << "lblPUK1";
        QTest::addRow("wrong PUK")
            << 2 << "btOdkleniPIN" << QStringList{QStringLiteral("11111111"), QStringLiteral("2222")}
            << qulonglong{CKR_PIN_INCORRECT} << 1 << "09"
            << "Odklepanje PIN ni uspelo! Napačen PUK. Preostali poizkusi: 9. (CKR_PIN_INCORRECT)"
            << "lblPUK1";
        QTest::addRow("SPIN not activated")
            << 0 << "btPreveriSPIN" << spin << qulonglong{CKR_USER_PIN_NOT_INITIALIZED} << 2 << "03"
            << "Preverjanje SPIN ni uspelo! SPIN še ni aktiviran. Najprej ga aktivirajte z gumbom »Aktiviraj "
               "SPIN« in kodo TPIN. (CKR_USER_PIN_NOT_INITIALIZED)"
            << "lblSPIN1";
        QTest::addRow("wrong SPIN")
            << 1 << "btPreveriSPIN" << spin << qulonglong{CKR_PIN_INCORRECT} << 2 << "02"
            << "Preverjanje SPIN ni uspelo! Napačen SPIN. Preostali poizkusi: 2. (CKR_PIN_INCORRECT)"
            << "lblSPIN1";
        QTest::addRow("blocked SPIN")
            << 1 << "btPreveriSPIN" << spin << qulonglong{CKR_PIN_LOCKED} << 2 << "00"
            << "Preverjanje SPIN ni uspelo! SPIN je zaklenjen in ga ni mogoče odkleniti. Za kvalificirani "
               "podpis naročite novo kartico. (CKR_PIN_LOCKED)"
            << "lblSPIN1";
        QTest::addRow("last TPIN try")
            << 0 << "btAktivirajSPIN" << QStringList{QStringLiteral("11111111"), QStringLiteral("222222")}
            << qulonglong{CKR_PIN_INCORRECT} << 3 << "00"
            << "Aktiviranje KDP ni uspelo! Napačen TPIN. Preostali poizkusi: 0. TPIN je zaklenjen, zato "
               "SPIN-a "
               "ni več mogoče aktivirati. Naročite novo kartico. (CKR_PIN_INCORRECT)"
            << "lblTPIN1";
        QTest::addRow("token gone")
            << 0 << "btPreveriPIN" << pin << qulonglong{CKR_DEVICE_REMOVED} << 0 << "03"
            << "Preverjanje PIN ni uspelo! Kartice ni več v čitalniku ali se ne odziva. Vstavite jo znova in "
               "ponovite postopek. (CKR_DEVICE_REMOVED)"
            << "lblPin1";
        QTest::addRow("other error") << 0 << "btPreveriPIN" << pin << qulonglong{CKR_FUNCTION_FAILED} << 0
                                     << "03"
                                     << "Preverjanje PIN ni uspelo! Kartica ali vmesna programska oprema je "
                                        "zavrnila zahtevo. Izvlecite "
                                        "kartico, jo vstavite znova in poskusite še enkrat; če se ponovi, "
                                        "pokličite podporo in navedite "
                                        "kodo v oklepaju. (CKR_FUNCTION_FAILED)"
                                     << "lblPin1";
    }
    void refusedOperationIsExplained() {
        QFETCH(int, card);
        QFETCH(QString, button);
        QFETCH(QStringList, pins);
        QFETCH(qulonglong, loginAnswer);
        QFETCH(int, after);
        QFETCH(QString, triesAfter);
        QFETCH(QString, text);
        QFETCH(QString, label);
        const PinRecords before = card == 0   ? kNewCard
                                  : card == 1 ? kActivated
                                              : PinRecords{{{"00"}, {"0A"}, {"03", "01"}, {"03"}}};
        WindowFixture f(*script_);
        ModalAnswerer boxes;
        QVERIFY(f.readerSeen());
        QVERIFY(f.insert(before));
        QVERIFY2(f.child<QPushButton>(button.toLatin1().constData())->isEnabled(), qPrintable(button));

        script_->LoginAnswers = {static_cast<CK_RV>(loginAnswer)};
        if (button == QLatin1String("btChangePIN"))
            script_->SetPinRv = CKR_PIN_INCORRECT;
        PinRecords now = before;
        const QByteArray tries = triesAfter.toLatin1();
        now[static_cast<std::size_t>(after)].tries = tries.constData();
        ScriptPinRecords(now);
        boxes.pins = {pins};
        f.press(button.toLatin1().constData());

        QCOMPARE(boxes.texts, QStringList{text});
        QCOMPARE(boxes.names, QStringList{QStringLiteral("MessageBox")});
        QCOMPARE(fakepcsc::PendingApdus(kReader), std::size_t{0});
        QCOMPARE(f.text(label.toLatin1().constData()),
                 QStringLiteral("Preostali poizkusi: %1").arg(triesAfter.toInt(nullptr, 16)));
    }

    // A session that cannot be opened: the standard error box, in words; no operation text and no refresh.
    void sessionThatCannotOpenIsExplained() {
        WindowFixture f(*script_);
        ModalAnswerer boxes;
        QVERIFY(f.readerSeen());
        QVERIFY(f.insert(kNewCard));
        script_->OpenSessionRv = CKR_TOKEN_NOT_PRESENT;
        boxes.pins = {{QStringLiteral("1234")}};
        f.press("btPreveriPIN");
        QCOMPARE(boxes.texts,
                 QStringList{QStringLiteral("Kartice ni več v čitalniku ali se ne odziva. Vstavite "
                                            "jo znova in ponovite postopek. (CKR_TOKEN_NOT_PRESENT)")});
        QCOMPARE(boxes.names, QStringList{QStringLiteral("ErrorBox")});
        QVERIFY(script_->CallsOf("C_Login").empty());
    }

    // A middleware that is not there: the box names the library as the program was built to load it, the
    // status says what is missing instead of asking for the card that is in the reader, and nothing of the
    // card is shown.
    void missingMiddlewareIsNamed() {
        WindowFixture f(*script_, {.modulePath = "libkalvo-not-installed.so"});
        ModalAnswerer boxes;
        QVERIFY(f.readerSeen());
        fakepcsc::InsertCard(kReader, kAtrV6);
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), kWait);
        QCOMPARE(boxes.texts,
                 QStringList{QStringLiteral(
                     "Ne morem zagnati medprogramja! Knjižnice libkalvo-not-installed.so ni mogoče "
                     "najti ali naložiti. Namestite vmesno programsko opremo izdajatelja kartice, "
                     "nato kartico izvlecite in jo vstavite znova.")});
        QCOMPARE(f.status(),
                 QStringLiteral("Vmesna programska oprema ni nameščena (manjka libkalvo-not-installed.so)."));
        QCOMPARE(f.child<QLabel>("SimpleText")->accessibleName(),
                 QStringLiteral(
                     "Stanje: Vmesna programska oprema ni nameščena (manjka libkalvo-not-installed.so)."));
        QVERIFY(!f.shown("gbNDP") && !f.shown("gbKDP"));
        QCOMPARE(f.placeholder("meEntry"), QString());
        // No PIN-state refresh after a module that could not be opened.
        QCOMPARE(f.text("lblPin1"), QStringLiteral("HPC"));
    }

    // "Navodila" with an opener that runs but fails (no program set for PDF files): the box with the
    // opener's reason and the manual's path comes when it has ended; the window is not held meanwhile. An
    // opener that succeeds shows nothing.
    void manualWithAFailingOpenerIsReported_data() {
        QTest::addColumn<int>("exitStatus");
        QTest::addRow("fails") << 3;
        QTest::addRow("opens") << 0;
    }
    void manualWithAFailingOpenerIsReported() {
#ifdef Q_OS_WIN
        QSKIP("Windows opens the manual through the shell's association, which answers at once; no opener "
              "runs");
#endif
        QFETCH(int, exitStatus);
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        QFile opener(bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write(QStringLiteral("#!/bin/sh\n"
                                    "echo \"xdg-open: no method available for opening '$1'\" >&2\n"
                                    "exit %1\n")
                         .arg(exitStatus)
                         .toUtf8());
        opener.close();
        QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The manual lies next to the program, which here is this test.
        const QString manual = kalvo::ManualPath();
        const bool madeManual = !QFile::exists(manual);
        if (madeManual) {
            QFile pdf(manual);
            QVERIFY(pdf.open(QIODevice::WriteOnly));
            pdf.write("%PDF-1.4\n");
        }
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.path().toLocal8Bit() + ':' + path);

        WindowFixture f(*script_);
        ModalAnswerer boxes;
        f.child<QAction>("Navodila1")->trigger();
        const bool heldBack = boxes.texts.isEmpty();
        if (exitStatus != 0)
            QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), kWait);
        else
            QTest::qWait(500);
        qputenv("PATH", path);
        if (madeManual)
            QFile::remove(manual);

        QVERIFY2(heldBack, "the window waited for the opener");
        if (exitStatus == 0) {
            QCOMPARE(boxes.texts, QStringList{});
            return;
        }
        QCOMPARE(boxes.texts,
                 QStringList{QStringLiteral("Za datoteke PDF ni nastavljenega programa za prikaz.")});
        QCOMPARE(
            boxes.details,
            QStringList{QStringLiteral("xdg-open: no method available for opening '%1'\n%1").arg(manual)});
    }
};

QTEST_MAIN(TestPinMessages)
#include "pin_messages_test.moc"
