// The version and time texts of program files.
#include "file_info.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocale>

namespace kalvo {
namespace {

// The locale's long time format without its time-zone field ("HH:mm:ss t" becomes "HH:mm:ss"), as the
// design's long time has none. Quoted literal text is kept as it is.
QString LongTimeWithoutZone(const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString result;
    bool quoted = false;
    for (const QChar ch : format) {
        if (ch == QLatin1Char('\''))
            quoted = !quoted;
        if (!quoted && ch == QLatin1Char('t'))
            continue;
        result += ch;
    }
    return result.trimmed();
}

// "version - file time" of the running program, read once: the caption and the About box both show it, and
// reading the version from the program file is a good part of a millisecond at every start. Once read it is
// the running program's own, also when an update replaces the file meanwhile.
const QString& ProgramVersionAndTime() {
    static const QString text = [] {
        const QString program = QCoreApplication::applicationFilePath();
        return GetFileVersionStr(program) + QStringLiteral(" - ") +
               FileTimeToLocalStr(QFileInfo(program).lastModified());
    }();
    return text;
}

} // namespace

QString GetFileVersionStr(const QString& FileName) {
    if (!QFileInfo::exists(FileName))
        return QStringLiteral("?");
    const std::optional<FileVersion> version = ReadFileVersion(FileName);
    if (!version)
        return QStringLiteral("?");
    return QStringLiteral("%1.%2.%3.%4")
        .arg((*version)[0])
        .arg((*version)[1])
        .arg((*version)[2])
        .arg((*version)[3]);
}

QString FileTimeToLocalStr(const QDateTime& FileTime) {
    if (!FileTime.isValid())
        return QStringLiteral("?");
    const QDateTime local = FileTime.toLocalTime();
    const QLocale locale;
    const QString date = locale.toString(local.date(), QLocale::ShortFormat);
    if (local.time() == QTime(0, 0))
        return date;
    return date + QLatin1Char(' ') + locale.toString(local.time(), LongTimeWithoutZone(locale));
}

QString ProgramCaptionSuffix() {
    return QStringLiteral(" - Verzija : ") + ProgramVersionAndTime();
}

QString ProgramVersionLine() {
    return QStringLiteral("Verzija programa: ") + ProgramVersionAndTime();
}

} // namespace kalvo
