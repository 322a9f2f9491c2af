// The version and time texts: GetFileVersionStr on our own executable, a missing file, files without a
// version and damaged executables; FileTimeToLocalStr in a fixed time zone and locale, midnight included.
#include "file_info.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace kalvo;

// Checks the version text, the parsed version numbers, the local time text and the two program
// lines built from them. The version tests use the running test program as the one file with a
// known version, and derive links and damaged copies from it in a temporary folder that lives as
// long as the test object. Data functions build the rows, and the matching test function then runs
// once for each row. Time results depend on two process-wide settings, the TZ variable and the
// default locale, which initTestCase checks or sets first.
class FileInfoTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // A copy of this test program, changed by edit, so damaged files can be tried.
    QString damagedCopy(const QString& name, const std::function<void(QByteArray&)>& edit) {
        QFile self(QCoreApplication::applicationFilePath());
        if (!self.open(QIODevice::ReadOnly))
            return QString();
        QByteArray bytes = self.readAll();
        edit(bytes);
        QFile out(dir.filePath(name));
        // A short write counts as failure too, so a partly written copy is not handed out as the
        // intended damage.
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            return QString();
        // The destructor of out closes the file on return, so buffered bytes reach the disk before
        // the caller opens the copy by name.
        return out.fileName();
    }

private slots:
    // The zone is checked, not set: it must already be in the environment. If the check fails, Qt
    // Test runs none of the test functions, so no time row is compared in the wrong zone.
    void initTestCase() {
        // Central European time with its summer time (no time-zone database needed), Slovenian formats.
        QCOMPARE(qgetenv("TZ"), QByteArray("CET-1CEST,M3.5.0,M10.5.0/3"));
        QLocale::setDefault(QLocale(QLocale::Slovenian, QLocale::Slovenia));
    }

    void fileVersion_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        const QString self = QCoreApplication::applicationFilePath();
        QTest::addRow("our executable") << self << KALVO_VERSION;
        QTest::addRow("a missing file") << dir.filePath(QStringLiteral("missing")) << "?";
        QTest::addRow("an empty name") << QString() << "?";

        // An existing file without a version is "?" as well: the documented choice.
        QFile text(dir.filePath(QStringLiteral("notes.txt")));
        if (text.open(QIODevice::WriteOnly))
            text.write("Kalvo 1.0.0.0\n");
        text.close();
        QTest::addRow("a text file") << text.fileName() << "?";
        QTest::addRow("an ELF program built without the marker") << QStringLiteral(KALVO_STAND_IN) << "?";
        QTest::addRow("a folder") << dir.path() << "?";

        // Links are followed.
        QFile::link(self, dir.filePath(QStringLiteral("link")));
        QTest::addRow("a link to our executable") << dir.filePath(QStringLiteral("link")) << KALVO_VERSION;
        // A link can be made without its target, and nothing here creates "missing", so following
        // this one finds no file.
        QFile::link(dir.filePath(QStringLiteral("missing")), dir.filePath(QStringLiteral("dangling")));
        QTest::addRow("a dangling link") << dir.filePath(QStringLiteral("dangling")) << "?";

        // Damaged executables give "?", never a read beyond the file.
        QTest::addRow("cut after the ELF header")
            << damagedCopy(QStringLiteral("cut-header"), [](QByteArray& b) { b.truncate(64); }) << "?";
        // Linkers normally put the section table near the end of the file, so half the file keeps
        // an intact header whose table offset points past the end.
        QTest::addRow("cut before the section table")
            << damagedCopy(QStringLiteral("cut-table"), [](QByteArray& b) { b.truncate(b.size() / 2); })
            << "?";
        QTest::addRow("section table beyond the end")
            << damagedCopy(QStringLiteral("far-table"),
                           [](QByteArray& b) {
                               // The offset is 256 below 2^64, so adding a table size to it can
                               // wrap: four 64-byte entries give exactly 0. A bounds check must
                               // hold without trusting that sum.
                               const quint64 far = 0xFFFFFFFFFFFFFF00ULL;
                               std::memcpy(b.data() + 0x28, &far, sizeof far); // e_shoff of ELF64
                           })
            << "?";
    }
    void fileVersion() {
        QFETCH(QString, file);
        QTEST(GetFileVersionStr(file), "expected");
    }

    // The note's name, type and size must all match: a note with a changed name is not our version.
    void foreignNoteIsNoVersion() {
        // The explicit length 6 keeps the terminating zero in the pattern. Without it the search
        // would also stop at longer text that merely begins with the name.
        const QString copy = damagedCopy(QStringLiteral("renamed-note"), [](QByteArray& b) {
            const qsizetype at = b.indexOf(QByteArray("Kalvo\0", 6));
            if (at >= 0)
                b[at] = 'X';
        });
        QCOMPARE(GetFileVersionStr(copy), QStringLiteral("?"));
    }

    void readsTheNumbersInOrder() {
        const std::optional<FileVersion> version = ReadFileVersion(QCoreApplication::applicationFilePath());
        QVERIFY(version.has_value());
        const QStringList parts = QStringLiteral(KALVO_VERSION).split(QLatin1Char('.'));
        // QCOMPARE leaves the function on failure, so the loop below can index four parts without
        // running out of range.
        QCOMPARE(parts.size(), 4);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(int((*version)[std::size_t(i)]), parts.at(i).toInt());
    }

    void fileTime_data() {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        const auto utc = [](int y, int mo, int d, int h, int mi, int s, int ms = 0) {
            return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), QTimeZone::utc());
        };
        QTest::addRow("winter afternoon") << utc(2026, 12, 14, 16, 5, 9) << "sl_SI"
                                          << "14. 12. 26 17:05:09";
        QTest::addRow("summer time") << utc(2026, 7, 1, 8, 30, 0) << "sl_SI"
                                     << "1. 07. 26 10:30:00";
        // 23:00 UTC plus one hour is 00:00 on 1 January, so the day, month and year all move on
        // and the time is dropped.
        QTest::addRow("local midnight: date only") << utc(2026, 12, 31, 23, 0, 0) << "sl_SI"
                                                   << "1. 01. 27";
        QTest::addRow("local midnight in summer") << utc(2026, 7, 1, 22, 0, 0) << "sl_SI"
                                                  << "2. 07. 26";
        QTest::addRow("UTC midnight is not local midnight") << utc(2026, 12, 14, 0, 0, 0) << "sl_SI"
                                                            << "14. 12. 26 01:00:00";
        QTest::addRow("a second after midnight") << utc(2026, 12, 31, 23, 0, 1) << "sl_SI"
                                                 << "1. 01. 27 00:00:01";
        // The milliseconds are not shown but still count: this is not exactly midnight, so the
        // time stays as 00:00:00.
        QTest::addRow("a millisecond after midnight") << utc(2026, 12, 31, 23, 0, 0, 1) << "sl_SI"
                                                      << "1. 01. 27 00:00:00";
        QTest::addRow("given as local time") << QDateTime(QDate(2026, 3, 2), QTime(9, 7, 5)) << "sl_SI"
                                             << "2. 03. 26 09:07:05";
        QTest::addRow("another locale") << utc(2026, 12, 14, 16, 5, 9) << "en_US"
                                        << "12/14/26 5:05:09 PM";
        QTest::addRow("another locale, midnight") << utc(2026, 12, 31, 23, 0, 0) << "en_US"
                                                  << "1/1/27";
        QTest::addRow("invalid") << QDateTime() << "sl_SI"
                                 << "?";
    }
    void fileTime() {
        QFETCH(QDateTime, time);
        QFETCH(QString, locale);
        QLocale::setDefault(QLocale(locale));
        const QString text = FileTimeToLocalStr(time);
        // Restored before the comparison, because a failing QTEST returns at once and would leave
        // the row's locale to later tests.
        QLocale::setDefault(QLocale(QLocale::Slovenian, QLocale::Slovenia));
        QTEST(text, "expected");
    }

    void captionSuffixOfTheRunningProgram() {
        const QString suffix = ProgramCaptionSuffix();
        const QString time =
            FileTimeToLocalStr(QFileInfo(QCoreApplication::applicationFilePath()).lastModified());
        QCOMPARE(suffix, QStringLiteral(" - Verzija : " KALVO_VERSION " - ") + time);
        QVERIFY(!time.isEmpty() && time != QStringLiteral("?"));
        QCOMPARE(ProgramVersionLine(), QStringLiteral("Verzija programa: " KALVO_VERSION " - ") + time);
    }
};

QTEST_GUILESS_MAIN(FileInfoTest)
#include "file_info_test.moc"
