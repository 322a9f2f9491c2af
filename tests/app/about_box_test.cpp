// The About box: its layout, texts and closing, as the user sees them.
#include "about_box.h"
#include "commands.h"
#include "file_info.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

using namespace kalvo;

class AboutBoxTest : public QObject {
    Q_OBJECT

    template <class T> static T* child(const TAboutBox& box, const char* name) {
        return box.findChild<T*>(QLatin1String(name));
    }

private slots:
    void createdHiddenWithItsFrame() {
        TAboutBox box;
        QVERIFY(!box.isVisible());
        QCOMPARE(box.windowTitle(), QStringLiteral("O programu"));
        QCOMPARE(box.size(), QSize(339, 209));
        QCOMPARE(box.minimumSize(), box.maximumSize()); // not resizable
        QCOMPARE(qRound(box.windowOpacity() * 255), 250);
        QVERIFY(!(box.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    }

    void texts_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("text");
        QTest::addRow("product") << "ProductName" << TAboutBox::ProductNameText();
        QTest::addRow("program") << "LProgramName"
                                 << "Upravljanje PIN na profesionalne kartice";
        QTest::addRow("version")
            << "LVersion"
            << QStringLiteral("Verzija programa: " KALVO_VERSION " - ") +
                   FileTimeToLocalStr(QFileInfo(QCoreApplication::applicationFilePath()).lastModified());
        QTest::addRow("maker") << "LComments" << TAboutBox::CommentsText();
        QTest::addRow("place and years") << "LCopyright" << TAboutBox::CopyrightText();
    }
    void texts() {
        QFETCH(QString, label);
        QFETCH(QString, text);
        TAboutBox box;
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        const QLabel* shown = child<QLabel>(box, qPrintable(label));
        QVERIFY(shown != nullptr);
        QCOMPARE(shown->text(), text);
        QVERIFY(!text.trimmed().isEmpty());
        // Every label fits inside the panel and the box, so nothing is cut off.
        const QRect inBox(shown->mapTo(&box, QPoint(0, 0)), shown->size());
        QVERIFY(box.rect().contains(inBox));
        QVERIFY(shown->isVisible());
    }

    void labelFormats() {
        TAboutBox box;
        QVERIFY(child<QLabel>(box, "ProductName")->font().bold());
        QVERIFY(child<QLabel>(box, "LComments")->wordWrap());
        QCOMPARE(child<QLabel>(box, "LComments")->alignment(), Qt::AlignCenter);
        QCOMPARE(child<QLabel>(box, "LCopyright")->alignment(), Qt::AlignCenter);
    }

    void iconShown() {
        TAboutBox box;
        const QLabel* icon = child<QLabel>(box, "ProgramIcon");
        QCOMPARE(icon->size(), QSize(32, 32));
        QVERIFY(icon->hasScaledContents());
        QVERIFY(!icon->pixmap().isNull());
    }

    void centredOnTheScreen() {
        QWidget mainWindow;
        mainWindow.setGeometry(10, 10, 200, 150);
        mainWindow.show();
        TAboutBox box(&mainWindow);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        // Within the width of a window frame, which the platform adds around the client area.
        const QPoint centre = box.screen()->availableGeometry().center();
        QVERIFY2(
            (box.geometry().center() - centre).manhattanLength() <= 6,
            qPrintable(
                QStringLiteral("%1,%2").arg(box.geometry().center().x()).arg(box.geometry().center().y())));
    }

    // "Zapri" is the default: Enter closes, as does a click; the box is only hidden, with result 1.
    void zapriCloses_data() {
        QTest::addColumn<bool>("byEnter");
        QTest::addRow("click") << false;
        QTest::addRow("Enter") << true;
    }
    void zapriCloses() {
        QFETCH(bool, byEnter);
        TAboutBox box;
        auto* ok = child<QPushButton>(box, "OKButton");
        QCOMPARE(ok->text(), QStringLiteral("Zapri"));
        QVERIFY(ok->isDefault());
        box.show();
        QVERIFY(QTest::qWaitForWindowActive(&box));
        if (byEnter)
            QTest::keyClick(&box, Qt::Key_Return);
        else
            QTest::mouseClick(ok, Qt::LeftButton);
        QVERIFY(!box.isVisible());
        QCOMPARE(box.result(), 1);
        // Shown again, it is the same box with the same texts.
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QVERIFY(child<QLabel>(box, "LVersion")->text().startsWith(QStringLiteral("Verzija programa: ")));
    }

    // The box is shown without blocking the main window: the call returns at once, and the window behind it
    // still takes clicks and keys while the box is open. Showing it again keeps the one box, in front.
    void shownWithoutBlockingTheWindow_data() {
        QTest::addColumn<bool>("execBefore");
        QTest::addRow("first showing") << false;
        QTest::addRow("after a modal showing") << true;
    }
    void shownWithoutBlockingTheWindow() {
        QFETCH(bool, execBefore);
        QWidget mainWindow;
        auto* button = new QPushButton(QStringLiteral("Preveri PIN"), &mainWindow);
        auto* field = new QLineEdit(&mainWindow);
        field->move(0, 40);
        mainWindow.resize(300, 120);
        mainWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
        TAboutBox box(&mainWindow);
        if (execBefore) {
            QTimer::singleShot(0, &box, [&box] { box.accept(); });
            QCOMPARE(box.exec(), 1);
        }

        box.ShowModeless();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QVERIFY(box.isVisible());
        QVERIFY(!box.isModal());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        int clicks = 0;
        connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks, 1);
        mainWindow.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&mainWindow));
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("1234"));
        QCOMPARE(field->text(), QStringLiteral("1234"));
        QVERIFY(box.isVisible());

        box.ShowModeless();
        QVERIFY(QTest::qWaitForWindowActive(&box));
        QCOMPARE(mainWindow.findChildren<TAboutBox*>().size(), 1);
        QTest::mouseClick(child<QPushButton>(box, "OKButton"), Qt::LeftButton);
        QVERIFY(!box.isVisible());
    }

    // "O programu" of the main window: the call returns with the box open and nothing modal, with the box of
    // the start and with one of its own, which goes when it is closed.
    void windowCommandDoesNotWait_data() {
        QTest::addColumn<bool>("boxOfTheStart");
        QTest::addRow("the box of the start") << true;
        QTest::addRow("a box of its own") << false;
    }
    void windowCommandDoesNotWait() {
        QFETCH(bool, boxOfTheStart);
        QWidget mainWindow;
        mainWindow.resize(300, 120);
        mainWindow.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
        TAboutBox ofTheStart(&mainWindow);
        // A modal box would hold the call in its own loop: this notes it and closes it, so the test goes on.
        bool heldInALoop = false;
        QTimer::singleShot(0, &mainWindow, [&heldInALoop] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                heldInALoop = true;
                modal->close();
            }
        });
        ShowAbout(&mainWindow, boxOfTheStart ? &ofTheStart : nullptr);
        QTest::qWait(20);
        QVERIFY(!heldInALoop);
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        const QList<TAboutBox*> boxes = mainWindow.findChildren<TAboutBox*>();
        QCOMPARE(boxes.size(), boxOfTheStart ? 1 : 2);
        QPointer<TAboutBox> shown = boxOfTheStart ? &ofTheStart : boxes.value(1);
        QVERIFY(shown && shown->isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        QTest::mouseClick(child<QPushButton>(*shown, "OKButton"), Qt::LeftButton);
        if (boxOfTheStart) {
            QVERIFY(!ofTheStart.isVisible());
        } else {
            QTRY_VERIFY(shown.isNull());
        }
    }
};

QTEST_MAIN(AboutBoxTest)
#include "about_box_test.moc"
