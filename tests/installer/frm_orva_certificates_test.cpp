// The installer's window on the offscreen platform: activation runs the job, progress and summary show what
// it does, "Izhod" closes it.
#include "frm_orva_certificates.h"
#include "nss_db.h"
#include "nss_trust_store.h"
#include "test_http_server.h"
#include "test_pki.h"

#include <QAccessible>
#include <QFontInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using namespace mirtan;
using namespace mirtan::testing;
using namespace truststore::testing;
using truststore::NssTrustStore;

namespace {

// Empty parts are dropped, so the lists compared with this hold just the lines with text. A test
// that has to count empty lines as well asks the document for its blockCount().
QStringList MemoLines(const TfrmORVACertificates& form) {
    return form.Memo1->toPlainText().split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

class TestFrmOrvaCertificates : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> root_;
    std::unique_ptr<TestHttpServer> server_;
    std::unique_ptr<NssTrustStore> store_;
    // The certificate that init() puts in the database beforehand; a run over entry_ finds it
    // already installed.
    TestCertificate present_;
    // The list entry that describes present_. Tests reuse it, repeat it or change a copy.
    QJsonObject entry_;

    // Dereferences server_ and root_, so it can be called only after init() has made them. The CA
    // handed over comes from the same SharedPki() that the server is built with.
    JobSettings Settings() const {
        return JobSettings{QUrl(server_->Url(kListPath)), root_->path(), {SharedPki().TlsCa().qt()}};
    }
    // Activation by the window system: another window takes the focus, then this one gets it back.
    static void Activate(QWidget& window) {
        // The detour is needed because a window that is already active gets no new activation
        // event from activateWindow(). A failing QVERIFY returns from this helper, not from the
        // test that called it.
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }

private slots:
    void init() {
        root_ = std::make_unique<QTemporaryDir>();
        server_ = std::make_unique<TestHttpServer>(&SharedPki());
        // The order matters: the database has to exist before Add(), the server before its Url()
        // can go into entry_, and the store is opened last, on a directory that is already filled.
        const NssDb db(root_->filePath(QStringLiteral("nssdb")));
        db.Create();
        present_ = SharedPki().MakeCa(QStringLiteral("ORVA Root CA"));
        db.Add(QStringLiteral("root"), present_);
        entry_ = QJsonObject{
            {"CN", "ORVA Root CA"}, {"URL", server_->Url("/ca/root.cer")}, {"fingerprint", present_.sha1}};
        // The default answer: a list with one entry. A test that needs another list calls Serve()
        // for the same path before it activates the form.
        server_->Serve(kListPath, Route{200, QJsonDocument(QJsonArray{entry_}).toJson(), {}, false, false});
        store_ = std::make_unique<NssTrustStore>(db.Directory().toStdString());
    }
    void cleanup() {
        // The store goes before root_, since its database lies in the temporary directory, which
        // QTemporaryDir deletes when it is destroyed.
        store_.reset();
        server_.reset();
        root_.reset();
    }

    void formShowsTheLogInAFixedWidthFontWithBothScrollBars() {
        TfrmORVACertificates form(Settings(), *store_);
        QCOMPARE(form.windowTitle(), QStringLiteral("ORVA certifikati - OnLine"));
        // QFontInfo describes the font actually found on the system, whereas QFont would just
        // repeat what was asked for.
        QVERIFY(QFontInfo(form.Memo1->font()).fixedPitch());
        QCOMPARE(form.Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(form.Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(form.btnIzhod->text(), QStringLiteral("Izhod"));
        form.show();
        // Sizes and positions are final only once the window has been shown and laid out, so the
        // geometry checks wait for this.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.Panel1->height(), 41);
        QVERIFY(form.Panel1->geometry().bottom() == form.rect().bottom());
        // The button's right edge must lie less than 30 pixels from the panel's: with a panel 400
        // wide, 371 passes and 370 does not.
        QVERIFY(form.btnIzhod->geometry().right() > form.Panel1->width() - 30);
    }

    void activationFillsTheLogFromTheServer() {
        TfrmORVACertificates form(Settings(), *store_);
        // The spy is attached before the window is shown, so no RunFinished can slip by uncounted.
        QSignalSpy finished(&form, &TfrmORVACertificates::RunFinished);
        form.show();
        Activate(form);
        // 20000 ms is the upper limit; the macro keeps events running and goes on as soon as the
        // count fits.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        const QStringList expected{
            QStringLiteral("Preverjam seznam certifikatov..."),
            FormatEntryLine(1, entry_["CN"].toString(), entry_["URL"].toString(), present_.sha1),
            QStringLiteral("Nameščeno")};
        QCOMPARE(MemoLines(form), expected);

        // A later activation runs everything again into a fresh log.
        Activate(form);
        // The spy keeps adding up, so the second run brings the count to 2. The same three lines,
        // not six, show that the log was emptied, and two hits that the list was fetched again.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 20000);
        QCOMPARE(MemoLines(form), expected);
        QCOMPARE(server_->Hits(kListPath), 2);
    }

    void activationDuringARunStartsNoSecondRun() {
        // The last flag makes the server hold its answer until Release(), which keeps the run
        // going for as long as the test needs. The empty list leaves nothing to install
        // afterwards.
        server_->Serve(kListPath, Route{200, "[]", {}, false, true});
        TfrmORVACertificates form(Settings(), *store_);
        QSignalSpy finished(&form, &TfrmORVACertificates::RunFinished);
        form.show();
        Activate(form);
        QTRY_COMPARE_WITH_TIMEOUT(server_->Hits(kListPath), 1, 20000);
        // The first line is there while the list is still on its way, and the window still works.
        QTRY_COMPARE(MemoLines(form), QStringList{QStringLiteral("Preverjam seznam certifikatov...")});
        QVERIFY(form.Running());
        Activate(form);
        // There is no signal for something that does not happen, so a fixed wait gives a second
        // request time to reach the server before the hits are counted.
        QTest::qWait(300);
        QCOMPARE(server_->Hits(kListPath), 1);
        server_->Release();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QVERIFY(!form.Running());
    }

    void izhodClosesTheWindowEvenDuringARun() {
        server_->Serve(kListPath, Route{200, "[]", {}, false, true});
        // Held by pointer so that the destructor can be called, and timed, at a chosen moment.
        auto form = std::make_unique<TfrmORVACertificates>(Settings(), *store_);
        form->show();
        Activate(*form);
        QTRY_COMPARE_WITH_TIMEOUT(server_->Hits(kListPath), 1, 20000);
        QTest::mouseClick(form->btnIzhod, Qt::LeftButton);
        QVERIFY(!form->isVisible());
        QElapsedTimer timer;
        timer.start();
        // Release() is not called in this test, so the destructor cannot count on the answer
        // arriving.
        form.reset(); // cancels the download under way and waits for the worker
        QVERIFY(timer.elapsed() < 10000);
    }

    void progressShowsTheEntryUnderWayAndTheSummaryWhatTheRunDid() {
        const TestCertificate missing = SharedPki().MakeCa(QStringLiteral("ORVA Issuing CA"));
        const QJsonObject second{{"CN", "ORVA Issuing CA"},
                                 {"URL", server_->Url("/ca/issuing.cer")},
                                 {"fingerprint", missing.sha1}};
        server_->Serve(
            kListPath,
            Route{200, QJsonDocument(QJsonArray{entry_, second, entry_}).toJson(), {}, false, false});
        server_->Serve(QStringLiteral("/ca/issuing.cer"), Route{200, missing.der, {}, false, true});
        TfrmORVACertificates form(Settings(), *store_);
        QSignalSpy finished(&form, &TfrmORVACertificates::RunFinished);
        form.show();
        Activate(form);

        // The second entry's certificate is held back by the server: the run waits there.
        QTRY_COMPARE_WITH_TIMEOUT(server_->Hits(QStringLiteral("/ca/issuing.cer")), 1, 20000);
        QTRY_COMPARE(form.StatusLabel()->text(), QStringLiteral("Vnos 2 od 3"));
        QCOMPARE(form.ProgressBar()->maximum(), 3);
        QCOMPARE(form.ProgressBar()->value(), 1);
        QCOMPARE(form.ProgressBar()->accessibleDescription(), QStringLiteral("Vnos 2 od 3"));
        // A screen reader reads a label by its name alone: the status's name carries its text.
        QAccessibleInterface* status = QAccessible::queryAccessibleInterface(form.StatusLabel());
        QCOMPARE(status->text(QAccessible::Name), QStringLiteral("Stanje: Vnos 2 od 3"));
        QVERIFY(!form.SummaryLabel()->isVisible());

        server_->Release();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(form.StatusLabel()->text(), QStringLiteral("Končano"));
        QCOMPARE(status->text(QAccessible::Name), QStringLiteral("Stanje: Končano"));
        QCOMPARE(form.ProgressBar()->value(), 3);
        QVERIFY(form.SummaryLabel()->isVisible());
        QCOMPARE(
            form.SummaryLabel()->text(),
            QStringLiteral("Povzetek: na novo nameščeni: 1, že nameščeni: 2, zavrnjeni: 0, neuspešni: 0.\n"
                           "Shramba certifikatov: na novo nameščeni: 1."));
        // The Part's lines are untouched by the summary: it has a place of its own.
        QCOMPARE(MemoLines(form).last(), QStringLiteral("Nameščeno"));
    }

    // A plain top-level widget is a "client" to Qt's accessibility (AT-SPI's filler), which a screen reader
    // does not announce as a window when it opens.
    void screenReadersAreToldItIsAWindowNamedByItsTitle() {
        TfrmORVACertificates form(Settings(), *store_);
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&form);
        QVERIFY(window != nullptr);
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("ORVA certifikati - OnLine"));
        QCOMPARE(window->childCount(), 3); // the memo, the summary and the exit panel, as before
    }

    void listThatCannotBeFetchedSaysWhatToCheck() {
        server_->Serve(kListPath, Route{404, "gone", {}, false, false});
        TfrmORVACertificates form(Settings(), *store_);
        QSignalSpy finished(&form, &TfrmORVACertificates::RunFinished);
        form.show();
        Activate(form);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        const QStringList lines = MemoLines(form);
        // Must come before lines[1] is read: a wrong count ends the test here instead of indexing
        // past the end.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[1].startsWith(QStringLiteral("Izjema : ")), qPrintable(lines[1]));
        const QString summary = form.SummaryLabel()->text();
        // Only the parts a user needs are looked for, so the wording around them may change. The
        // list's URL is one of them.
        for (const QString& part :
             {QStringLiteral("Seznama certifikatov ni bilo mogoče prenesti."), QStringLiteral("omrežje"),
              QStringLiteral("proxy"), QStringLiteral("požarni zid"), server_->Url(kListPath)}) {
            QVERIFY2(summary.contains(part), qPrintable(summary + QStringLiteral(" lacks ") + part));
        }
        QCOMPARE(form.StatusLabel()->text(), QStringLiteral("Ni seznama"));
        QCOMPARE(form.ProgressBar()->value(), 0);
    }

    void everyPartHasANameAndTheSummaryIsReachedWithTab() {
        TfrmORVACertificates form(Settings(), *store_);
        QSignalSpy finished(&form, &TfrmORVACertificates::RunFinished);
        form.show();
        Activate(form);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        // The casts give the braced list one element type; from differing pointer types the loop
        // could not deduce it.
        for (QWidget* widget :
             {static_cast<QWidget*>(form.Memo1), static_cast<QWidget*>(form.ProgressBar()),
              static_cast<QWidget*>(form.StatusLabel()), static_cast<QWidget*>(form.SummaryLabel())}) {
            QVERIFY2(!widget->accessibleName().isEmpty(), qPrintable(widget->objectName()));
        }
        // The run has to be over by now: the summary is hidden until then, and Tab skips hidden
        // widgets.
        form.Memo1->setFocus();
        QTRY_VERIFY(form.Memo1->hasFocus());
        // Tab moves on from a read-only memo; the summary, then "Izhod".
        QTest::keyClick(form.Memo1, Qt::Key_Tab);
        QTRY_VERIFY(form.SummaryLabel()->hasFocus());
        QTest::keyClick(form.SummaryLabel(), Qt::Key_Tab);
        QTRY_VERIFY(form.btnIzhod->hasFocus());
        QTest::keyClick(form.btnIzhod, Qt::Key_Space);
        QTRY_VERIFY(!form.isVisible());
    }

    // The summary reaches a screen reader with its words, not only its name.
    void summaryReachesScreenReadersWithItsText() {
        server_->Serve(kListPath, Route{404, "gone", {}, false, false});
        TfrmORVACertificates form(Settings(), *store_);
        QSignalSpy finished(&form, &TfrmORVACertificates::RunFinished);
        form.show();
        Activate(form);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QAccessibleInterface* summary = QAccessible::queryAccessibleInterface(form.SummaryLabel());
        QVERIFY(summary != nullptr);
        // A screen reader reads a label by its name alone: the name is the summary's text, and no description
        // repeats it.
        QCOMPARE(summary->text(QAccessible::Name), form.SummaryLabel()->text());
        QVERIFY(summary->text(QAccessible::Description).isEmpty());
        // With the focus, which is what a screen reader reads out: Qt passes no alert on to one.
        QTRY_VERIFY(form.SummaryLabel()->hasFocus());
        QVERIFY2(summary->text(QAccessible::Name)
                     .startsWith(QStringLiteral("Seznama certifikatov ni bilo mogoče prenesti.")),
                 qPrintable(summary->text(QAccessible::Name)));
        // The next run's summary is not read out before it is there.
        server_->Serve(kListPath, Route{200, "[]", {}, false, true});
        Activate(form);
        QTRY_COMPARE_WITH_TIMEOUT(server_->Hits(kListPath), 2, 20000);
        QTRY_COMPARE(summary->text(QAccessible::Name), QStringLiteral("Povzetek"));
        server_->Release();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 20000);
        QVERIFY(summary->text(QAccessible::Name).startsWith(QStringLiteral("Povzetek: ")));
    }

    // 1.3 million empty entries fit in the list's size limit: refused whole, at once.
    void aListOfMillionsOfEntriesEndsAtOnce() {
        server_->Serve(kListPath, Route{200, EmptyEntries(1'300'000), {}, false, false});
        TfrmORVACertificates form(Settings(), *store_);
        QSignalSpy finished(&form, &TfrmORVACertificates::RunFinished);
        form.show();
        Activate(form);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(MemoLines(form).size(), 2);
        QVERIFY2(form.SummaryLabel()->text().startsWith(QStringLiteral("Prenesena datoteka ima več kot")),
                 qPrintable(form.SummaryLabel()->text()));
    }

    // A list of the most entries a list may have fills the log with two lines each, then waits for its last
    // certificate; a click on "Izhod" that waits in the event queue behind those lines is still answered.
    void izhodAnswersWhileALongLogFills() {
        const TestCertificate missing = SharedPki().MakeCa(QStringLiteral("ORVA Issuing CA"));
        const QJsonObject last{
            {"CN", "ORVA Issuing CA"}, {"URL", server_->Url("/ca/held.cer")}, {"fingerprint", missing.sha1}};
        QByteArray list = EmptyEntries(kMaxListEntries - 1);
        list.chop(1);
        list += ',' + QJsonDocument(QJsonArray{last}).toJson(QJsonDocument::Compact).mid(1);
        server_->Serve(kListPath, Route{200, list, {}, false, false});
        server_->Serve(QStringLiteral("/ca/held.cer"), Route{200, missing.der, {}, false, true});
        auto form = std::make_unique<TfrmORVACertificates>(Settings(), *store_);
        form->show();
        Activate(*form);
        QTRY_COMPARE_WITH_TIMEOUT(server_->Hits(QStringLiteral("/ca/held.cer")), 1, 20000);
        QVERIFY(form->Running());
        const QPoint centre = form->btnIzhod->rect().center();
        const QPoint global = form->btnIzhod->mapToGlobal(centre);
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QCoreApplication::postEvent(
                form->btnIzhod,
                new QMouseEvent(type, QPointF(centre), QPointF(global), Qt::LeftButton,
                                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                Qt::NoModifier));
        }
        QTRY_VERIFY(!form->isVisible());
        form.reset(); // cancels the download the server holds
    }

    void aLongLogEndsWhole() {
        server_->Serve(kListPath, Route{200, EmptyEntries(kMaxListEntries), {}, false, false});
        TfrmORVACertificates form(Settings(), *store_);
        QSignalSpy finished(&form, &TfrmORVACertificates::RunFinished);
        form.show();
        Activate(form);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(form.Memo1->document()->blockCount(), 1 + 2 * kMaxListEntries);
        QCOMPARE(MemoLines(form).last(),
                 QStringLiteral("Izjema : the list's fingerprint \"\" is not a SHA-1 fingerprint"));
    }

    void textsOfTheListAreEscapedInTheMemo() {
        QJsonObject planted = entry_;
        // A carriage return and U+2028 can each break a line, and U+202E reverses the text after
        // it. Left raw, the name could put a false "Nameščeno" on a line of its own.
        planted["CN"] = QStringLiteral("ORVA\rNameščeno\u2028Nameščeno\u202E");
        server_->Serve(kListPath, Route{200, QJsonDocument(QJsonArray{planted}).toJson(), {}, false, false});
        TfrmORVACertificates form(Settings(), *store_);
        QSignalSpy finished(&form, &TfrmORVACertificates::RunFinished);
        form.show();
        Activate(form);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        // Three blocks: the opening line, the entry and the result. A raw carriage return would
        // add another.
        QCOMPARE(form.Memo1->document()->blockCount(), 3);
        QVERIFY(form.Memo1->toPlainText().contains(
            QStringLiteral("CN:ORVA\\u000DNameščeno\\u2028Nameščeno\\u202E")));
        QCOMPARE(MemoLines(form).last(), QStringLiteral("Nameščeno"));
    }
};

// Supplies main() with the application object that widgets need. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestFrmOrvaCertificates)
#include "frm_orva_certificates_test.moc"
