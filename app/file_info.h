// The version and time texts of program files: the main window's caption and the About box.
#pragma once

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace kalvo {

// The four numbers of a file's version, most significant first.
using FileVersion = std::array<std::uint16_t, 4>;

// The version the build embedded in an executable: on Windows its VERSIONINFO resource (the fixed file
// version), elsewhere the ELF note "Kalvo" that cmake/KalvoVersion.cmake adds. Nothing for a file
// without one (any other file, or one that is cut short or cannot be read).
std::optional<FileVersion> ReadFileVersion(const QString& FileName);

// "1.0.0.0" for our executables; "?" when the file does not exist (links followed), and also "?" for an
// existing file that carries no version: the caption and the About box then read "Verzija : ?"
// rather than a made-up 0.0.0.0.
QString GetFileVersionStr(const QString& FileName);

// FileTime in the local time zone, as the locale writes a short date, a blank and a long time, without
// the time zone's name; the time is left out when it is exactly midnight. "?" for an invalid time.
// Example (sl_SI): "14. 12. 26 17:05:09", "14. 12. 26".
QString FileTimeToLocalStr(const QDateTime& FileTime);

// " - Verzija : " + version + " - " + last change of the running program's file: the end of the main
// window's caption.
QString ProgramCaptionSuffix();

// "Verzija programa: " + version + " - " + last change of the running program's file: the About box.
QString ProgramVersionLine();

} // namespace kalvo
