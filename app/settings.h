// The per-user settings store: organisation "ORVA", application "Kalvo" (on Windows the registry key
// HKEY_CURRENT_USER\Software\ORVA\Kalvo, elsewhere the user's Kalvo.conf), which holds the window style.
#pragma once

#include <QString>
#include <stdexcept>

namespace kalvo {

// A stored value that is not text (another registry type on Windows; a list, byte array or variant in
// the configuration file elsewhere).
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The stored text of Name. A missing value is written with Default, which is returned. A store that
// cannot be opened for writing, or whose file is not a regular one (a FIFO, a device, a folder), gives an
// empty text and writes nothing. A value that is not text throws
// SettingsError("Invalid data type for 'Name'").
QString RegReadString(const QString& Name, const QString& Default);

// Stores Value under Name. A store that cannot be opened is left alone without a word; a write that
// fails beeps and goes on.
void RegWriteString(const QString& Name, const QString& Value);

} // namespace kalvo
