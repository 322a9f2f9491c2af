// The window's diagnostics dialog: masked at the start, the tick box showing and hiding the personal values,
// "Kopiraj" and "Shrani ..." taking the text as shown, a cancelled or refused save writing nothing.
#include "card_controller.h"
#include "diagnostics_dialog.h"
#include "qt_session.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace kalvo;

namespace {

// The sample that the masking, copy and save tests share: one plain value, two added as personal
// and one failed step. Only the personal ones are hidden while masked, so "ni preverjeno" stays
// readable beside "[skrito]".
diagnostics::DiagnosticsReport Report() {
    diagnostics::DiagnosticsReport report;
    report.Add("card", "Kartica").Add("ATR", "3B7F96000080318065B085040120F20002829000");
    report.Add("certificate", "Potrdilo HPC-Entry 1")
        .AddPersonal("Imetnik", "Žiga Kovačič")
        .AddPersonal("Serijska številka", "03:E9")
        .AddFailed("Izdajatelj v shrambi zaupanja", "ni preverjeno");
    return report;
}

// Matches the accessible name, not the label, since the two can differ: the save button is named
// "Shrani" but reads "Shrani ...". Returns null when nothing matches, so callers check before they
// click.
QPushButton* Button(const QWidget& dialog, const QString& name) {
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->accessibleName() == name)
            return b;
    return nullptr;
}

} // namespace

// Each test builds its own dialog, so a changed mask state never carries over to the next one.
class DiagnosticsDialogTest : public QObject {
    Q_OBJECT

private slots:
    void MaskedAtTheStartAndOnRequest() {
        DiagnosticsDialog dialog(Report());
        QVERIFY(dialog.Masked());
        QVERIFY(dialog.ShownText().contains(QStringLiteral("Imetnik: [skrito]\n")));
        QVERIFY(!dialog.ShownText().contains(QStringLiteral("Kovačič")));
        QVERIFY(dialog.ShownText().contains(
            QStringLiteral("Izdajatelj v shrambi zaupanja: NAPAKA: ni preverjeno")));
        auto* mask = dialog.findChild<QCheckBox*>();
        QVERIFY(mask != nullptr);
        QCOMPARE(mask->text(), QStringLiteral("Maskiraj osebne podatke"));
        // Clicking the box instead of calling SetMasked also covers the link from the box to the
        // text.
        QTest::mouseClick(mask, Qt::LeftButton);
        QVERIFY(!dialog.Masked());
        QVERIFY(
            dialog.ShownText().contains(QStringLiteral("Imetnik: Žiga Kovačič\nSerijska številka: 03:E9\n")));
        // The second click ticks the box again, and the serial number must go just as the name did
        // at the start.
        QTest::mouseClick(mask, Qt::LeftButton);
        QVERIFY(!dialog.ShownText().contains(QStringLiteral("03:E9")));
    }

    void CopyTakesTheTextAsShown() {
        DiagnosticsDialog dialog(Report());
        QPushButton* copy = Button(dialog, QStringLiteral("Kopiraj"));
        QVERIFY(copy != nullptr);
        QCOMPARE(copy->text(), QStringLiteral("Kopiraj"));
        QTest::mouseClick(copy, Qt::LeftButton);
        QCOMPARE(QApplication::clipboard()->text(), dialog.ShownText());
        // Equality with the shown text would also hold if both carried the name, so its absence is
        // checked separately.
        QVERIFY(!QApplication::clipboard()->text().contains(QStringLiteral("Kovačič")));
    }

    void SaveWritesTheTextAsShownAndACancelWritesNothing() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("kalvo-diagnostika.txt"));
        DiagnosticsDialog dialog(Report());
        // Masked is the starting state, so unmasking first proves that the file follows the
        // current view: the holder's name must turn up in it.
        dialog.SetMasked(false);
        QPushButton* save = Button(dialog, QStringLiteral("Shrani"));
        QVERIFY(save != nullptr);
        QCOMPARE(save->text(), QStringLiteral("Shrani ..."));

        // AskFileName takes the place of the file chooser, so the click waits for no user. An
        // empty name means cancelled.
        dialog.AskFileName = [] { return QString(); };
        QTest::mouseClick(save, Qt::LeftButton);
        QVERIFY(!QFile::exists(file));

        dialog.AskFileName = [file] { return file; };
        QTest::mouseClick(save, Qt::LeftButton);
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // Decoded as UTF-8 so that letters such as "Ž" and "č" compare equal to the shown text.
        const QString text = QString::fromUtf8(written.readAll());
        QCOMPARE(text, dialog.ShownText());
        QVERIFY(text.contains(QStringLiteral("Žiga Kovačič")));
        // Small enough for an e-mail.
        QVERIFY(written.size() < 64 * 1024);
    }

    // The window's own report, its probes run as calls of its session: with no PC/SC library and no module
    // each step is its failed line, and the report goes on to the window's settings.
    void TheWindowsReportGoesOnPastEveryFailingStep() {
        // Declared before the session that receives its address, so it is destroyed after it.
        QObject host;
        const std::unique_ptr<CardSession> session =
            MakeQtCardSession(&host, "/nonexistent/libpcsclite.so.1");
        // This status comes back below as the reason on the failed "Kartica" line.
        CardView view;
        view.Status = "Vstavi profesionalno kartico!";
        WindowDiagnosticsOptions options;
        options.ProgramVersion = "1.0.0.0";
        options.PCSCLibrary = "/nonexistent/libpcsclite.so.1";
        options.ModulePath = "/nonexistent/libgclib.so";
        options.IssuerOidArc = "1.3.6.1.4.1.32473";
        options.Style = QStringLiteral("Onyx Blue");
        DiagnosticsDialog dialog(CollectWindowDiagnostics(*session, view, options));
        const QString text = dialog.ShownText();
        QVERIFY(text.contains(QStringLiteral("Program: Kalvo\nRazličica: 1.0.0.0\n")));
        QVERIFY(
            text.contains(QStringLiteral("Knjižnica /nonexistent/libpcsclite.so.1: NAPAKA: ni naložena\n")));
        // The match stops after "NAPAKA: ", leaving the wording of the load error open.
        QVERIFY(text.contains(QStringLiteral("Modul: /nonexistent/libgclib.so\nNaložen: NAPAKA: ")));
        QVERIFY(text.contains(QStringLiteral("Kartica: NAPAKA: Vstavi profesionalno kartico!\n")));
        QVERIFY(text.contains(QStringLiteral("Videz: Onyx Blue\n")));
        // No call may still be running on the session once the report is collected.
        QVERIFY(!session->Calling());
    }

    // Calls SaveTo directly, past the button and AskFileName; a failed write must return false and
    // fill in the reason, whose wording is left open.
    void AFolderThatRefusesTheFileIsSaid() {
        DiagnosticsDialog dialog(Report());
        QString error;
        QVERIFY(!dialog.SaveTo(QStringLiteral("/nonexistent-folder/kalvo.txt"), &error));
        QVERIFY(!error.isEmpty());
    }
};

QTEST_MAIN(DiagnosticsDialogTest)
#include "diagnostics_dialog_test.moc"
