// What the reminder keeps of the card read last, per user beside Kalvo's settings, and how it is read and
// written. Only what a reminder needs: the card's serial number, each certificate's token label, common name
// and end of validity, and when the reminder last notified. No PIN, no birth date, no other personal field.
#pragma once

#include "wall_time.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kalvo::reminder {

// A moment on the local wall clock, as Kalvo compares certificate dates with it (the dates as written in the
// certificate, no time zone).
using kalvo::WallTime;

struct KeptCertificate {
    std::string Token;      // "HPC-Entry" or "HPC-Qualified"
    std::string CommonName; // the subject's common name; "" for a certificate without one
    WallTime NotAfter{};
    friend bool operator==(const KeptCertificate&, const KeptCertificate&) = default;
};

struct KeptCard {
    std::string SerialNumber; // the token's serial number as the report shows it
    std::vector<KeptCertificate> Certificates;
    friend bool operator==(const KeptCard&, const KeptCard&) = default;
};

struct ReminderState {
    std::optional<KeptCard> Card;         // the card read last
    std::optional<WallTime> LastNotified; // when the reminder last showed its notification
    friend bool operator==(const ReminderState&, const ReminderState&) = default;
};

// At most this many certificates are kept and read back; a card holds a handful.
inline constexpr std::size_t kMaxKeptCertificates = 32;
// The kept file is never read beyond this size.
inline constexpr std::uintmax_t kMaxKeptFileSize = 64 * 1024;

// The kept file of the current user: on Linux $XDG_CONFIG_HOME/ORVA/Kalvo/reminder.json
// (~/.config/ORVA/Kalvo/reminder.json, the folder of QStandardPaths::AppConfigLocation for "ORVA"/"Kalvo"),
// on Windows %APPDATA%\ORVA\Kalvo\reminder.json. Empty when neither the variables nor a home are known.
std::filesystem::path DefaultStorePath();

// "2027-02-01T12:00:00" and back; nullopt for anything else.
std::string WallTimeText(WallTime time);
std::optional<WallTime> ParseWallTime(const std::string& text);

// The state as the file holds it (JSON). A missing, unreadable, oversized or malformed file is an empty
// state: the next read of a card writes it anew.
ReminderState LoadState(const std::filesystem::path& file);
std::string StateJson(const ReminderState& state);
ReminderState StateFromJson(const std::string& text);

// Writes the state through a temporary file in the same folder and a rename, so that a reader never sees half
// a file; the folder is made when missing. On POSIX the file is the user's alone (0600). Throws
// std::runtime_error naming the file when it cannot be written.
void SaveState(const std::filesystem::path& file, const ReminderState& state);

// The card read now replaces the one kept; when the reminder last notified is kept. Never throws: a card
// read must not fail because its reminder could not be written. False when it was not written.
bool KeepCard(const std::filesystem::path& file, const KeptCard& card) noexcept;

// Deletes the kept file (and nothing else); true when no file is left.
bool ForgetKept(const std::filesystem::path& file) noexcept;

} // namespace kalvo::reminder
