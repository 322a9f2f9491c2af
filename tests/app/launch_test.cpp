// Running Mirtan and waiting for it (with a stand-in program), a Mirtan that cannot be started, and
// opening the manual when it is missing or nothing can show it.
#include "launch.h"
#include "services_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

using namespace kalvo;
using kalvo::test::MessageBoxAnswerer;

namespace {

// What differs on Windows: the installer's file name, native separators in what the boxes show, and the
// system's own text for an error, which Windows (and Wine, in words of its own) gives where Linux gives the C
// library's.
#ifdef Q_OS_WIN
const QString kInstallerFile = QStringLiteral("Mirtan.exe");
QString Native(const QString& path) {
    return QDir::toNativeSeparators(path);
}
QString SystemText(int windowsError, const char* /*posixText*/) {
    return qt_error_string(windowsError);
}
// Windows refuses to start a folder with "access denied", Wine with "file not found": any reason will do.
QString FolderStartText() {
    return QString();
}
#else
const QString kInstallerFile = QStringLiteral("Mirtan");
QString Native(const QString& path) {
    return path;
}
QString SystemText(int /*windowsError*/, const char* posixText) {
    return QString::fromLatin1(posixText);
}
QString FolderStartText() {
    return QStringLiteral("Permission denied");
}
#endif
constexpr int kFileNotFound = 2;   // ERROR_FILE_NOT_FOUND
constexpr int kBadExeFormat = 193; // ERROR_BAD_EXE_FORMAT

// A widget that counts its paints, so a test can see that the window repaints while it waits.
class PaintCounter : public QWidget {
public:
    using QWidget::QWidget;
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        ++paints;
        QPainter(this).fillRect(rect(), Qt::white);
    }
};

// A stand-in main window with a button, a field and a painted area.
class MainWindow {
public:
    MainWindow()
        : button(new QPushButton(QStringLiteral("Gumb"), &window)), edit(new QLineEdit(&window)),
          area(new PaintCounter(&window)) {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(button);
        layout->addWidget(edit);
        layout->addWidget(area);
        area->setMinimumSize(100, 60);
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
    }
    [[nodiscard]] bool show() {
        window.resize(300, 200);
        window.show();
        return QTest::qWaitForWindowActive(&window);
    }

    QWidget window;
    QPushButton* button;
    QLineEdit* edit;
    PaintCounter* area;
    int clicks = 0;
};

QString ReadAll(const QString& path) {
    QFile file(path);
    // Lines as the stand-in ended them, CR LF on Windows.
    return file.open(QIODevice::ReadOnly)
               ? QString::fromUtf8(file.readAll()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
               : QString();
}

} // namespace

class LaunchTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void installerLiesNextToTheProgram() {
        QCOMPARE(MirtanPath(), QCoreApplication::applicationDirPath() + QLatin1Char('/') + kInstallerFile);
        QCOMPARE(ManualPath(), QCoreApplication::applicationDirPath() + QStringLiteral("/Kalvo.pdf"));
    }

    // The stand-in ends on its own; until then LaunchMirtan has not returned, the window repaints and runs
    // its timers and queued calls, and what the user clicks or types there is dropped.
    void launchWaitsUntilTheProgramEnds() {
        const QString record = dir.filePath(QStringLiteral("record"));
        qputenv("KALVO_STAND_IN_RECORD", record.toLocal8Bit());
        qputenv("KALVO_STAND_IN_MS", "600");
        MainWindow w;
        QVERIFY(w.show());

        int queuedCalls = 0;
        int paintsAtFirstUpdate = -1;
        QTimer::singleShot(100, &w.window, [&] {
            paintsAtFirstUpdate = w.area->paints;
            w.area->update();
            QMetaObject::invokeMethod(
                &w.window, [&] { ++queuedCalls; }, Qt::QueuedConnection);
        });
        QTimer::singleShot(200, &w.window, [&] {
            QTest::mouseClick(w.button, Qt::LeftButton);
            QTest::keyClicks(w.edit, QStringLiteral("1234"));
            QTest::keyClick(w.button, Qt::Key_Space);
            w.area->update();
        });
        MessageBoxAnswerer answerer;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(LaunchMirtan(&w.window, QStringLiteral(KALVO_STAND_IN)));
        const qint64 waited = clock.elapsed();

        QVERIFY2(waited >= 600, qPrintable(QString::number(waited)));
        // Not the program's folder, which an installed program's user cannot write to.
        QCOMPARE(ReadAll(record), QStringLiteral("started\n%1\n0\nended\n").arg(Native(MirtanWorkFolder())));
        QVERIFY(QFileInfo(MirtanWorkFolder()).isWritable());
        QVERIFY(MirtanWorkFolder() != QCoreApplication::applicationDirPath());
        QVERIFY(paintsAtFirstUpdate >= 0);
        QVERIFY2(w.area->paints > paintsAtFirstUpdate, "the window did not repaint while waiting");
        QCOMPARE(queuedCalls, 1);
        QCOMPARE(w.clicks, 0);
        QCOMPARE(w.edit->text(), QString());
        QCOMPARE(answerer.texts, QStringList());

        // Input works again afterwards.
        QTest::mouseClick(w.button, Qt::LeftButton);
        QCOMPARE(w.clicks, 1);
    }

    // The window can still be closed while the installer runs, whatever the installer does (one that does not
    // end, as Mirtan once hung in its exit under Wine): the wait ends, the installer is ended with it (its
    // record says "ended" only when it ended on its own, long after) and the window goes. Any other window's
    // close is dropped as before.
    void closingTheWindowEndsTheWait() {
        const QString record = dir.filePath(QStringLiteral("record-close"));
        qputenv("KALVO_STAND_IN_RECORD", record.toLocal8Bit());
        qputenv("KALVO_STAND_IN_MS", "20000");
        MainWindow w;
        QVERIFY(w.show());
        QWidget other;
        other.show();
        bool otherStayed = false;
        // Qt 6 delivers close() through the platform window, as the frame's close button does.
        QTimer::singleShot(200, &w.window, [&] {
            other.close();
            otherStayed = other.isVisible();
            w.window.close();
        });
        MessageBoxAnswerer answerer;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(LaunchMirtan(&w.window, QStringLiteral(KALVO_STAND_IN)));
        QVERIFY2(!ReadAll(record).contains(QStringLiteral("ended")),
                 qPrintable(
                     QStringLiteral("the wait ended with the installer, after %1 ms").arg(clock.elapsed())));
        QVERIFY(ReadAll(record).startsWith(QStringLiteral("started\n")));
        QVERIFY(!w.window.isVisible());
        QVERIFY(otherStayed);
        QCOMPARE(answerer.texts, QStringList());
    }

    // The design swallowed a failed start; here the system's reason is shown and the call returns at once.
    void programThatCannotStartIsReported_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("reason");
        QTest::addRow("missing") << dir.filePath(QStringLiteral("Mirtan"))
                                 << SystemText(kFileNotFound, "No such file or directory");
        QTest::addRow("not executable")
            << dir.filePath(QStringLiteral("plain")) << SystemText(kBadExeFormat, "Permission denied");
        QTest::addRow("a folder") << dir.path() << FolderStartText();
    }
    void programThatCannotStartIsReported() {
        QFETCH(QString, program);
        QFETCH(QString, reason);
        QFile plain(dir.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        QWidget parent;
        MessageBoxAnswerer answerer;
        QVERIFY(!LaunchMirtan(&parent, program));
        QCOMPARE(answerer.texts.size(), 1);
        QVERIFY2(answerer.texts.at(0).contains(reason), qPrintable(answerer.texts.at(0)));
        QVERIFY2(
            answerer.texts.at(0).endsWith(QStringLiteral("Programa Mirtan ni bilo mogoče zagnati. Namestite "
                                                         "Kalvo znova ali pokličite skrbnika.")),
            qPrintable(answerer.texts.at(0)));
        QCOMPARE(answerer.details.at(0), Native(program));
    }

    void missingManualIsReported() {
        QWidget parent;
        MessageBoxAnswerer answerer;
        QVERIFY(!OpenManual(&parent, dir.filePath(QStringLiteral("no-such-folder"))));
        QCOMPARE(
            answerer.texts,
            QStringList{SystemText(kFileNotFound, "No such file or directory") +
                        QStringLiteral("\nNavodil za uporabo (Kalvo.pdf) ni mogoče najti. Namestite Kalvo "
                                       "znova ali pokličite skrbnika.")});
        QCOMPARE(answerer.details,
                 QStringList{Native(dir.filePath(QStringLiteral("no-such-folder/Kalvo.pdf")))});
        QCOMPARE(answerer.icons.value(0), QMessageBox::NoIcon);
    }

    // With nothing on the search path, no desktop helper (xdg-open) can be found to show the manual.
    void manualWithoutViewerIsReported() {
        QFile manual(dir.filePath(QStringLiteral("Kalvo.pdf")));
        QVERIFY(manual.open(QIODevice::WriteOnly));
        manual.write("%PDF-1.4\n");
        manual.close();
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", dir.path().toLocal8Bit());
        QWidget parent;
        MessageBoxAnswerer answerer;
        const bool opened = OpenManual(&parent, dir.path());
        qputenv("PATH", path);
        QVERIFY(!opened);
        QCOMPARE(answerer.texts,
                 QStringList{QStringLiteral("Za datoteke PDF ni nastavljenega programa za prikaz.")});
    }
};

QTEST_MAIN(LaunchTest)
#include "launch_test.moc"
