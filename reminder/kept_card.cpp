// The kept file of the reminder: its JSON, its place and its replacement.
#include "kept_card.h"

#include "atomic_file.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace kalvo::reminder {
namespace {

// Turns the reminder's state into JSON and back and keeps it in one file per user. Reading is
// lenient: what cannot be understood becomes an empty state, an empty field or a skipped
// certificate. Writing throws on failure, which KeepCard turns into false. KeepCard loads the
// present state before it changes the card, so that LastNotified survives the rewrite.
constexpr int kFormat = 1;

#ifdef _WIN32
// The wide environment: a user's folder may hold letters that the code page lacks ("C:\\Users\\Žiga").
std::filesystem::path FromEnvironment(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    if (value == nullptr || *value == L'\0')
        return {};
    return std::filesystem::path(value);
}
#else
// A variable set to nothing counts as unset, so callers need only test the path with empty().
std::filesystem::path FromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return {};
    return std::filesystem::path(value);
}
#endif

// A missing field and one of another type both give "", so get never throws on a foreign type.
std::string StringField(const nlohmann::json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

} // namespace

std::filesystem::path DefaultStorePath() {
    std::filesystem::path base;
#ifdef _WIN32
    base = FromEnvironment(L"APPDATA");
#else
    base = FromEnvironment("XDG_CONFIG_HOME");
    // As Qt takes it: a relative XDG_CONFIG_HOME is ignored.
    if (base.empty() || base.is_relative()) {
        const std::filesystem::path home = FromEnvironment("HOME");
        base = home.empty() ? std::filesystem::path{} : home / ".config";
    }
#endif
    // Without this check the path would be relative and the file would land in the current folder.
    if (base.empty())
        return {};
    return base / "ORVA" / "Kalvo" / "reminder.json";
}

std::string WallTimeText(WallTime time) {
    using namespace std::chrono;
    // Rounds down, also before 1970, so the time of day is never negative: one second before 1970
    // gives 1969-12-31 and 23:59:59.
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss<seconds> clock{time - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

std::optional<WallTime> ParseWallTime(const std::string& text) {
    int y = 0;
    unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char tail = 0;
    // The length demands the padded form, and the trailing %c catches leftovers:
    // "2027-2-1T12:00:00ab" also has 19 characters, but fills seven fields instead of six.
    if (text.size() != 19 ||
        std::sscanf(text.c_str(), "%4d-%2u-%2uT%2u:%2u:%2u%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6)
        return std::nullopt;
    using namespace std::chrono;
    const year_month_day date{year{y}, month{mo}, day{d}};
    // sscanf checks digits, not the calendar: 2027-02-30 gets this far and is refused by ok().
    if (!date.ok() || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    return sys_days{date} + hours{h} + minutes{mi} + seconds{s};
}

std::string StateJson(const ReminderState& state) {
    nlohmann::json j{{"format", kFormat}};
    if (state.Card) {
        nlohmann::json certificates = nlohmann::json::array();
        for (const KeptCertificate& c : state.Card->Certificates)
            certificates.push_back(
                {{"token", c.Token}, {"commonName", c.CommonName}, {"notAfter", WallTimeText(c.NotAfter)}});
        j["card"] = {{"serialNumber", state.Card->SerialNumber}, {"certificates", certificates}};
    }
    if (state.LastNotified)
        j["lastNotified"] = WallTimeText(*state.LastNotified);
    // Invalid UTF-8 from a card becomes U+FFFD rather than an exception.
    return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

ReminderState StateFromJson(const std::string& text) {
    ReminderState state;
    // With exceptions off, malformed text yields a discarded value, which is not an object and so
    // ends as an empty state.
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object())
        return state;
    if (const auto card = j.find("card"); card != j.end() && card->is_object()) {
        KeptCard kept;
        kept.SerialNumber = StringField(*card, "serialNumber");
        if (const auto list = card->find("certificates"); list != card->end() && list->is_array()) {
            for (const nlohmann::json& c : *list) {
                // Counts the certificates accepted so far; skipped entries do not use up the
                // limit.
                if (kept.Certificates.size() == kMaxKeptCertificates)
                    break;
                if (!c.is_object())
                    continue;
                const std::optional<WallTime> notAfter = ParseWallTime(StringField(c, "notAfter"));
                if (!notAfter)
                    continue; // a certificate without its end reminds of nothing
                kept.Certificates.push_back(
                    {StringField(c, "token"), StringField(c, "commonName"), *notAfter});
            }
        }
        state.Card = std::move(kept);
    }
    state.LastNotified = ParseWallTime(StringField(j, "lastNotified"));
    return state;
}

ReminderState LoadState(const std::filesystem::path& file) {
    std::error_code error;
    // Also keeps a folder or a pipe from being opened; reading a pipe could block.
    if (file.empty() || !std::filesystem::is_regular_file(file, error))
        return {};
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error || size > kMaxKeptFileSize)
        return {};
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // True when the file could not be opened, for instance for lack of permission.
    if (!in && !in.eof())
        return {};
    return StateFromJson(text.str());
}

void SaveState(const std::filesystem::path& file, const ReminderState& state) {
    WriteFileAtomically(file, StateJson(state));
}

bool KeepCard(const std::filesystem::path& file, const KeptCard& card) noexcept {
    try {
        if (file.empty())
            return false;
        ReminderState state = LoadState(file);
        // An empty optional equals no card, so a first card, or one after an unreadable file, is
        // always written.
        if (state.Card == card)
            return true; // the same card read again: nothing to write
        state.Card = card;
        // Cut to the limit that StateFromJson applies, so that what is written is read back whole.
        if (state.Card->Certificates.size() > kMaxKeptCertificates)
            state.Card->Certificates.resize(kMaxKeptCertificates);
        SaveState(file, state);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool ForgetKept(const std::filesystem::path& file) noexcept {
    std::error_code error;
    std::filesystem::remove(file, error);
    // Judged by what is left, not by what remove returns: a file that was already missing counts
    // as forgotten.
    return !std::filesystem::exists(file, error);
}

} // namespace kalvo::reminder
