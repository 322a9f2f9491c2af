// The window programs' start: Qt's own texts in Slovenian once its translation is installed.
#include "desktop_start.h"
#include "services_support.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <memory>

class DesktopStartTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        kalvo::test::QuietOffscreenPluginWarnings();
        QVERIFY(kalvo::InstallQtTranslation(*QCoreApplication::instance()));
    }

    // The boxes' button: every box of both programs has one.
    void aBoxsOkButtonIsSlovenian() {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Kalvo"), QStringLiteral("Besedilo"),
                        QMessageBox::Ok);
        QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("V redu"));
        QMessageBox question(QMessageBox::Question, QStringLiteral("Kalvo"), QStringLiteral("?"),
                             QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        QCOMPARE(question.button(QMessageBox::Cancel)->text(), QStringLiteral("Prekliči"));
    }

    // The memos' menu (read-only plain text, as the report's memos are) and the details view's fields' menu,
    // as a user reads them: without the accelerator's "&" and the shortcut after the tab.
    void theEditMenusAreSlovenian() {
        const auto shown = [](QMenu* menu) {
            QStringList texts;
            for (const QAction* action : menu->actions()) {
                if (!action->isSeparator())
                    texts << action->text().section(u'\t', 0, 0).remove(u'&');
            }
            return texts;
        };
        QPlainTextEdit memo;
        memo.setReadOnly(true);
        memo.setPlainText(QStringLiteral("Vrsta potrdila : HPC-Entry"));
        memo.selectAll();
        const std::unique_ptr<QMenu> memoMenu(memo.createStandardContextMenu());
        QCOMPARE(shown(memoMenu.get()),
                 (QStringList{QStringLiteral("Skopiraj"), QStringLiteral("Izberi vse")}));

        QLineEdit field(QStringLiteral("01:A3:FF"));
        field.setReadOnly(true);
        const std::unique_ptr<QMenu> fieldMenu(field.createStandardContextMenu());
        const QStringList fieldTexts = shown(fieldMenu.get());
        QVERIFY2(fieldTexts.contains(QStringLiteral("Skopiraj")), qPrintable(fieldTexts.join(u'|')));
        QVERIFY2(fieldTexts.contains(QStringLiteral("Izberi vse")), qPrintable(fieldTexts.join(u'|')));
    }

    // Qt's own save dialog, as the details view opens it where the platform offers none.
    void theSaveDialogIsSlovenian() {
        QFileDialog dialog(nullptr, QStringLiteral("Shrani potrdilo"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        QStringList texts;
        for (const QPushButton* button : dialog.findChildren<QPushButton*>())
            texts << button->text();
        QVERIFY2(texts.contains(QStringLiteral("&Shrani")) || texts.contains(QStringLiteral("Shrani")),
                 qPrintable(texts.join(u'|')));
        QVERIFY2(texts.filter(QStringLiteral("Cancel")).isEmpty(), qPrintable(texts.join(u'|')));
    }
};

QTEST_MAIN(DesktopStartTest)
#include "desktop_start_test.moc"
