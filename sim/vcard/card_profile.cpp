// Reading, checking and writing the virtual card's profile and state files.
#include "card_profile.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvo::sim {

using nlohmann::json;

namespace {

// Card records count tries in the low nibble of 63 Cx, and each PIN travels behind a one-byte length in one
// short APDU (two of them per CHANGE REFERENCE DATA), which bounds the lengths below.
constexpr int kMaxTries = 15;
// Two PINs of 126 with their length bytes take 2 * 127 = 254 bytes, within the 255 of a short
// APDU; 127 each would need 256.
constexpr int kMaxPinLength = 126;
// The message in ParseProfile spells this limit out as 32767, so the two have to change together.
constexpr std::size_t kMaxFileSize = 0x7FFF;

struct KnownAtr {
    const char* atr;
    const char* version;
};
// VersionOfHpcAtr compares text, so an entry must be spelled exactly as BytesToHex writes it. The
// array size and the word "five" in ParseProfile's message depend on the number of entries.
constexpr std::array<KnownAtr, 5> kHpcAtrs{{
    {"3B2B0000640E3E02F031800E9000", "2"},
    {"3B3B940000640E3E02F031800E9000", "3"},
    {"3B7F96000080318065B085040120F20002829000", "6"},
    {"3B7F96000080318065B085040120120002829000", "6"},
    {"3B88800100000211778191007D", "6"},
}};

// Typed access to JSON fields, with the origin and the field's path put before each problem. The
// getters use at(), which throws the JSON library's own exception for a missing key, so callers
// test contains() first to get a ProfileError instead.
class Checker {
public:
    explicit Checker(std::string origin) : origin_(std::move(origin)) {}

    // Being noreturn, it lets ParseState end without a return value, and callers may use an
    // optional right after a failed check has been ruled out.
    [[noreturn]] void Fail(const std::string& field, const std::string& problem) const {
        throw ProfileError(origin_ + ": " + field + ": " + problem);
    }

    const json& Object(const json& parent, const std::string& key, const std::string& field) const {
        const json& v = parent.at(key);
        if (!v.is_object())
            Fail(field, "must be an object");
        return v;
    }

    // A misspelt optional field is thereby refused; otherwise its default would apply unnoticed.
    void OnlyKeys(const json& object, const std::string& field,
                  std::initializer_list<std::string_view> allowed) const {
        for (const auto& item : object.items()) {
            if (std::find(allowed.begin(), allowed.end(), item.key()) == allowed.end())
                Fail(Join(field, item.key()), "unknown field");
        }
    }

    std::string String(const json& parent, const std::string& key, const std::string& field) const {
        const json& v = parent.at(key);
        if (!v.is_string())
            Fail(field, "must be a text");
        return v.get<std::string>();
    }

    int Integer(const json& parent, const std::string& key, const std::string& field, int low,
                int high) const {
        const json& v = parent.at(key);
        // 3 passes, while 3.0 and "3" do not.
        if (!v.is_number_integer())
            Fail(field, "must be a whole number");
        // The range is tested on the wide type before narrowing: 4294967299 is refused here, where
        // a 32-bit int could have turned it into 3.
        const auto n = v.get<long long>();
        if (n < low || n > high)
            Fail(field, "must be " + std::to_string(low) + " to " + std::to_string(high) + ", not " +
                            std::to_string(n));
        return static_cast<int>(n);
    }

    // The top-level object has an empty path: "" and "atr" give "atr", while "secrets.pin" and
    // "value" give "secrets.pin.value".
    static std::string Join(const std::string& field, std::string_view key) {
        return field.empty() ? std::string(key) : field + "." + std::string(key);
    }

private:
    std::string origin_;
};

// Accepts the texts that SecretStateName writes, so the two must stay in step or saved files can
// no longer be loaded.
SecretState ParseState(const Checker& c, const std::string& text, const std::string& field) {
    if (text == "activated")
        return SecretState::Activated;
    if (text == "not-activated")
        return SecretState::NotActivated;
    if (text == "used")
        return SecretState::Used;
    c.Fail(field, "must be \"activated\", \"not-activated\" or \"used\", not \"" + text + "\"");
}

// Uses only the length bounds of r, which must therefore be set before the call.
void CheckValue(const Checker& c, const std::string& value, const SecretRecord& r, const std::string& field) {
    // Bytes from 0x80 up fail whether char is signed or not: they are either negative or not below
    // 0x7F. One byte is thus one character in the length check below.
    if (!std::all_of(value.begin(), value.end(), [](char ch) { return ch >= 0x20 && ch < 0x7F; }))
        c.Fail(field, "must hold printable ASCII characters only");
    const auto n = static_cast<int>(value.size());
    if (n < r.minLength || n > r.maxLength)
        c.Fail(field, "length " + std::to_string(n) + " is outside min_length " +
                          std::to_string(r.minLength) + " to max_length " + std::to_string(r.maxLength));
}

// The order of the steps matters: the length bounds come before the value that is checked against
// them, and the try limit before tries_left, whose range and default it sets.
SecretRecord ParseSecret(const Checker& c, Secret secret, const json& j, const std::string& field) {
    c.OnlyKeys(j, field, {"value", "tries_left", "try_limit", "state", "min_length", "max_length"});
    SecretRecord r;
    r.state = secret == Secret::Spin ? SecretState::NotActivated : SecretState::Activated;
    if (j.contains("min_length"))
        r.minLength = c.Integer(j, "min_length", field + ".min_length", 1, kMaxPinLength);
    if (j.contains("max_length"))
        r.maxLength = c.Integer(j, "max_length", field + ".max_length", 1, kMaxPinLength);
    // When only one bound is given, it is compared with the record's default for the other.
    if (r.minLength > r.maxLength)
        c.Fail(field + ".min_length", "is greater than max_length");
    if (!j.contains("value"))
        c.Fail(field + ".value", "is missing");
    r.value = c.String(j, "value", field + ".value");
    CheckValue(c, r.value, r, field + ".value");
    if (j.contains("try_limit"))
        r.tryLimit = c.Integer(j, "try_limit", field + ".try_limit", 1, kMaxTries);
    // A try_limit of 5 alone gives 5 tries left; tries_left may lower that down to 0, and 6 is
    // refused.
    r.triesLeft = r.tryLimit;
    if (j.contains("tries_left"))
        r.triesLeft = c.Integer(j, "tries_left", field + ".tries_left", 0, r.tryLimit);
    if (j.contains("state"))
        r.state = ParseState(c, c.String(j, "state", field + ".state"), field + ".state");
    return r;
}

// Searches kSecrets by the names SecretName gives, so a secret that is not in that list cannot be
// read from a file.
std::optional<Secret> SecretByName(std::string_view name) {
    for (Secret s : kSecrets) {
        if (SecretName(s) == name)
            return s;
    }
    return std::nullopt;
}

std::string ReadWholeFile(const std::filesystem::path& file, const std::string& what) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw ProfileError("cannot read " + what + " " + file.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Text that is valid JSON but not an object, such as "[]", is refused too. That ProfileError is
// thrown inside the try but passes the handler, which turns only syntax errors into ProfileError.
json ParseJson(std::string_view text, const std::string& origin) {
    try {
        json j = json::parse(text);
        if (!j.is_object())
            throw ProfileError(origin + ": must hold one JSON object");
        return j;
    } catch (const json::parse_error& e) {
        throw ProfileError(origin + ": not valid JSON: " + e.what());
    }
}

// Writes the text to a neighbouring ".tmp" file and renames that over the target, so a reader
// finds either the old text or the new one in full. The neighbour is in the same folder because a
// rename cannot cross file systems. The mode is set before any text is written and does not depend
// on the umask.
void WriteFileAtomically(const std::filesystem::path& file, const std::string& text, mode_t mode) {
    const std::filesystem::path tmp = file.string() + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr)
        throw ProfileError("cannot write " + tmp.string());
    ::fchmod(::fileno(f), mode);
    // fsync comes before the rename so that after a crash the new name does not stand for data
    // that had not reached the disk.
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0 &&
                    ::fsync(::fileno(f)) == 0;
    // fclose stands first in the condition so that it runs even after a failed write; it can also
    // report an error of its own.
    if (std::fclose(f) != 0 || !ok) {
        std::filesystem::remove(tmp);
        throw ProfileError("cannot write " + tmp.string());
    }
    std::error_code ec;
    std::filesystem::rename(tmp, file, ec);
    if (ec)
        throw ProfileError("cannot replace " + file.string() + ": " + ec.message());
}

std::string StateText(SecretState s) {
    return std::string(SecretStateName(s));
}

} // namespace

// These names are the keys in profile and state files, for reading as well as writing, so changing
// one makes existing files unreadable.
std::string_view SecretName(Secret secret) {
    switch (secret) {
    case Secret::Pin:
        return "pin";
    case Secret::Puk:
        return "puk";
    case Secret::Spin:
        return "spin";
    case Secret::Tpin:
        return "tpin";
    }
    return "?";
}

std::string_view SecretStateName(SecretState state) {
    switch (state) {
    case SecretState::Activated:
        return "activated";
    case SecretState::NotActivated:
        return "not-activated";
    case SecretState::Used:
        return "used";
    }
    return "?";
}

// Matches the whole ATR; nullopt makes the callers ask for an explicit version.
std::optional<std::string> VersionOfHpcAtr(const Bytes& atr) {
    const std::string hex = BytesToHex(atr);
    for (const auto& k : kHpcAtrs) {
        if (hex == k.atr)
            return std::string(k.version);
    }
    return std::nullopt;
}

// The numeric value of secret is the index, so reordering the enum would change the references.
// Index 1 gives 0x81 for version "6" and 0x82 for any other version text; at() throws for an index
// past 3.
std::uint8_t KeyReferenceOf(const std::string& version, Secret secret) {
    static constexpr std::array<std::uint8_t, 4> v6{0x11, 0x81, 0x82, 0x83};
    static constexpr std::array<std::uint8_t, 4> other{0x11, 0x82, 0x83, 0x84};
    const auto i = static_cast<std::size_t>(secret);
    return version == "6" ? v6.at(i) : other.at(i);
}

Bytes PinApplicationAid(const std::string& version) {
    // Only the byte at index 5 depends on the version.
    const std::uint8_t fifth = version == "6" ? 0x40 : 0x0E;
    return {0xA0, 0x00, 0x00, 0x00, 0x18, fifth, 0x00, 0x00, 0x01, 0x63, 0x42, 0x00};
}

// Spaces may stand between bytes but not inside one: "3B 2B" gives two bytes, "3 B" gives nullopt.
// Empty text gives an empty list, not nullopt, so callers that need bytes must check the size.
std::optional<Bytes> ParseHex(std::string_view text) {
    Bytes out;
    // Holds the first digit of a byte, or -1 between bytes. For "3B" it becomes 3, and B then
    // completes 3 * 16 + 11 = 0x3B.
    int high = -1;
    for (char ch : text) {
        int v = -1;
        if (ch >= '0' && ch <= '9')
            v = ch - '0';
        else if (ch >= 'A' && ch <= 'F')
            v = ch - 'A' + 10;
        else if (ch >= 'a' && ch <= 'f')
            v = ch - 'a' + 10;
        else if (ch == ' ' && high < 0)
            continue;
        else
            return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    // A digit left over means an odd number of digits.
    if (high >= 0)
        return std::nullopt;
    return out;
}

// Throws at the first problem, so a returned profile has passed all checks. The secrets object is
// required but may be empty; version, answers and files may be left out.
CardProfile ParseProfile(std::string_view text, const std::filesystem::path& baseDir,
                         const std::string& origin) {
    const Checker c(origin);
    const json j = ParseJson(text, origin);
    c.OnlyKeys(j, "", {"atr", "version", "answers", "secrets", "files"});
    CardProfile p;

    if (!j.contains("atr"))
        c.Fail("atr", "is missing");
    const auto atr = ParseHex(c.String(j, "atr", "atr"));
    if (!atr)
        c.Fail("atr", "must be hexadecimal bytes");
    // One initial byte and at most 32 more. This check must precede the next one, as front() needs
    // a byte to be there.
    if (atr->size() < 2 || atr->size() > 33)
        c.Fail("atr", "must be 2 to 33 bytes, not " + std::to_string(atr->size()));
    // The first byte names the bit convention: 3B is direct, 3F inverse.
    if (atr->front() != 0x3B && atr->front() != 0x3F)
        c.Fail("atr", "must start with 3B or 3F");
    p.atr = *atr;

    // A version in the file wins over the one known for the ATR.
    if (j.contains("version")) {
        p.version = c.String(j, "version", "version");
        if (p.version.empty())
            c.Fail("version", "must not be empty");
    } else if (auto v = VersionOfHpcAtr(p.atr)) {
        p.version = *v;
    } else {
        c.Fail("version", "is missing, and the ATR is none of the five health-professional ATRs");
    }

    if (j.contains("answers")) {
        const std::string a = c.String(j, "answers", "answers");
        if (a == "T=0")
            p.answers = AnswerStyle::T0;
        else if (a == "T=1")
            p.answers = AnswerStyle::T1;
        else
            c.Fail("answers", "must be \"T=0\" or \"T=1\", not \"" + a + "\"");
    }

    if (!j.contains("secrets"))
        c.Fail("secrets", "is missing");
    const json& secrets = c.Object(j, "secrets", "secrets");
    for (const auto& item : secrets.items()) {
        const std::string field = "secrets." + item.key();
        const auto secret = SecretByName(item.key());
        if (!secret)
            c.Fail(field, "unknown secret (pin, puk, spin or tpin)");
        if (!item.value().is_object())
            c.Fail(field, "must be an object");
        p.secrets[*secret] = ParseSecret(c, *secret, item.value(), field);
    }

    if (j.contains("files")) {
        const json& files = j.at("files");
        if (!files.is_array())
            c.Fail("files", "must be an array");
        std::set<std::uint16_t> seen;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::string field = "files[" + std::to_string(i) + "]";
            const json& f = files[i];
            if (!f.is_object())
                c.Fail(field, "must be an object");
            c.OnlyKeys(f, field, {"fid", "hex", "path"});
            if (!f.contains("fid"))
                c.Fail(field + ".fid", "is missing");
            const auto fid = ParseHex(c.String(f, "fid", field + ".fid"));
            if (!fid || fid->size() != 2)
                c.Fail(field + ".fid", "must be two hexadecimal bytes");
            CardFile file;
            // "2F01" gives the bytes 2F and 01 and so 0x2F01.
            file.fid = static_cast<std::uint16_t>((*fid)[0] << 8 | (*fid)[1]);
            if (file.fid == 0x3F00 || file.fid == 0xFFFF)
                c.Fail(field + ".fid", "3F00 and FFFF are reserved");
            if (!seen.insert(file.fid).second)
                c.Fail(field + ".fid", "is used twice");
            // The two tests are equal when both fields are there and when both are missing; either
            // case is refused.
            if (f.contains("hex") == f.contains("path"))
                c.Fail(field, "needs exactly one of \"hex\" and \"path\"");
            if (f.contains("hex")) {
                const auto data = ParseHex(c.String(f, "hex", field + ".hex"));
                if (!data)
                    c.Fail(field + ".hex", "must be hexadecimal bytes");
                file.data = *data;
            } else {
                std::filesystem::path path = c.String(f, "path", field + ".path");
                // Relative to the profile, not to the working directory: "x.bin" in /a/p.json is
                // read from /a/x.bin.
                if (path.is_relative())
                    path = baseDir / path;
                std::ifstream in(path, std::ios::binary);
                std::ostringstream content;
                content << in.rdbuf();
                // Tests in, not content: inserting an empty file sets the fail bit of content
                // although the file was read, and an empty file is allowed.
                if (!in)
                    c.Fail(field + ".path", "cannot read " + path.string());
                const std::string bytes = content.str();
                file.data.assign(bytes.begin(), bytes.end());
            }
            // Applies to data from either source.
            if (file.data.size() > kMaxFileSize)
                c.Fail(field, "is larger than 32767 bytes");
            p.files.push_back(std::move(file));
        }
    }
    return p;
}

CardProfile LoadProfile(const std::filesystem::path& file) {
    return ParseProfile(ReadWholeFile(file, "profile"), file.parent_path(), file.string());
}

// File contents are written as "hex" even when they were loaded through "path", so the result does
// not depend on other files.
std::string ProfileToJson(const CardProfile& p) {
    json j;
    j["atr"] = BytesToHex(p.atr);
    j["version"] = p.version;
    j["answers"] = p.answers == AnswerStyle::T0 ? "T=0" : "T=1";
    j["secrets"] = json::object();
    for (const auto& [secret, r] : p.secrets) {
        j["secrets"][std::string(SecretName(secret))] = {
            {"value", r.value},          {"tries_left", r.triesLeft},
            {"try_limit", r.tryLimit},   {"state", StateText(r.state)},
            {"min_length", r.minLength}, {"max_length", r.maxLength}};
    }
    j["files"] = json::array();
    for (const auto& f : p.files) {
        char fid[5];
        // Leading zeros are kept, since ParseProfile demands two full bytes: 0x0012 gives "0012".
        std::snprintf(fid, sizeof fid, "%04X", f.fid);
        j["files"].push_back({{"fid", fid}, {"hex", BytesToHex(f.data)}});
    }
    return j.dump(2) + "\n";
}

void WriteProfile(const CardProfile& profile, const std::filesystem::path& file) {
    WriteFileAtomically(file, ProfileToJson(profile), 0644);
}

// Puts the saved value, tries and state of each secret over the profile's. Length bounds and try
// limits still come from the profile, so a state that no longer fits an edited profile is refused.
void ApplyState(CardProfile& profile, std::string_view text, const std::string& origin) {
    const Checker c(origin);
    const json j = ParseJson(text, origin);
    c.OnlyKeys(j, "", {"secrets"});
    if (!j.contains("secrets"))
        c.Fail("secrets", "is missing");
    const json& secrets = c.Object(j, "secrets", "secrets");
    // The changes go into a copy that replaces the profile's secrets only at the very end, so a
    // bad state file leaves the profile as it was.
    std::map<Secret, SecretRecord> updated = profile.secrets;
    for (const auto& item : secrets.items()) {
        const std::string field = "secrets." + item.key();
        const auto secret = SecretByName(item.key());
        if (!secret)
            c.Fail(field, "unknown secret (pin, puk, spin or tpin)");
        auto it = updated.find(*secret);
        if (it == updated.end())
            c.Fail(field, "the profile has no such secret");
        const json& s = item.value();
        if (!s.is_object())
            c.Fail(field, "must be an object");
        c.OnlyKeys(s, field, {"value", "tries_left", "state"});
        // Unlike in a profile, nothing has a default here.
        for (const char* key : {"value", "tries_left", "state"}) {
            if (!s.contains(key))
                c.Fail(field + "." + key, "is missing");
        }
        SecretRecord& r = it->second;
        r.value = c.String(s, "value", field + ".value");
        CheckValue(c, r.value, r, field + ".value");
        // With a try limit lowered to 2 in the profile, a saved 3 fails here.
        r.triesLeft = c.Integer(s, "tries_left", field + ".tries_left", 0, r.tryLimit);
        r.state = ParseState(c, c.String(s, "state", field + ".state"), field + ".state");
    }
    // The loop above refuses secrets the profile lacks; this one refuses a state that leaves one
    // out. Together they demand the same set on both sides.
    for (const auto& [secret, r] : profile.secrets) {
        if (!secrets.contains(std::string(SecretName(secret))))
            c.Fail("secrets." + std::string(SecretName(secret)), "is missing");
    }
    profile.secrets = std::move(updated);
}

// Writes exactly the three fields per secret that ApplyState demands.
std::string StateToJson(const CardProfile& profile) {
    json j;
    j["secrets"] = json::object();
    for (const auto& [secret, r] : profile.secrets) {
        j["secrets"][std::string(SecretName(secret))] = {
            {"value", r.value}, {"tries_left", r.triesLeft}, {"state", StateText(r.state)}};
    }
    return j.dump(2) + "\n";
}

// Each save replaces the whole file, so a process stopped in the middle of one leaves the previous
// state to start from.
void SaveState(const CardProfile& profile, const std::filesystem::path& file) {
    // The state holds the card's PINs in clear, so only its owner may read it.
    WriteFileAtomically(file, StateToJson(profile), 0600);
}

} // namespace kalvo::sim
