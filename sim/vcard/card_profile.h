// Profile and kept state of the virtual health-professional card: reading, checking and writing their JSON
// files.
#pragma once

#include "hex.h" // BytesToHex: two upper-case digits per byte, as the profiles and logs write them

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kalvo::sim {

using Bytes = std::vector<std::uint8_t>;

enum class Secret : std::uint8_t { Pin, Puk, Spin, Tpin };
inline constexpr std::array<Secret, 4> kSecrets{Secret::Pin, Secret::Puk, Secret::Spin, Secret::Tpin};

// "pin", "puk", "spin", "tpin": the names used in profile and state files.
std::string_view SecretName(Secret secret);

// The value is the third byte of the card's DF21 record, which the program reads as "00" = activated.
enum class SecretState : std::uint8_t { Activated = 0x00, NotActivated = 0x01, Used = 0x02 };
std::string_view SecretStateName(SecretState state);

// T0: data of a command that carried data wait behind 61 xx for GET RESPONSE. T1: data and 9000 at once.
enum class AnswerStyle : std::uint8_t { T0, T1 };

struct SecretRecord {
    std::string value;
    int triesLeft = 3;
    int tryLimit = 3;
    SecretState state = SecretState::Activated;
    int minLength = 4;
    int maxLength = 12;
};

struct CardFile {
    std::uint16_t fid = 0;
    Bytes data;
};

struct CardProfile {
    Bytes atr;
    std::string version;
    AnswerStyle answers = AnswerStyle::T0;
    std::map<Secret, SecretRecord> secrets; // a secret left out has no record on the card
    std::vector<CardFile> files;
};

// A profile or state file that cannot be used; what() names the file and the field: "p.json:
// secrets.pin.tries_left: ...".
class ProfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The five health-professional ATRs and their card versions.
std::optional<std::string> VersionOfHpcAtr(const Bytes& atr);
// Key reference of a secret: version "6" has 11 81 82 83, every other version 11 82 83 84.
std::uint8_t KeyReferenceOf(const std::string& version, Secret secret);
// The PIN application's AID: A0 00 00 00 18 40 ... for version "6", A0 00 00 00 18 0E ... otherwise.
Bytes PinApplicationAid(const std::string& version);

// Strict hexadecimal: pairs of digits, blanks allowed between bytes, nothing else. nullopt on anything else.
std::optional<Bytes> ParseHex(std::string_view text);

// Relative "path" entries of files are read from baseDir.
CardProfile ParseProfile(std::string_view json, const std::filesystem::path& baseDir,
                         const std::string& origin);
CardProfile LoadProfile(const std::filesystem::path& file);
// Files are written inline as hexadecimal.
std::string ProfileToJson(const CardProfile& profile);
void WriteProfile(const CardProfile& profile, const std::filesystem::path& file);

// The state file holds what the card changes: each secret's value, tries left and state.
// Applying it replaces those of the profile; it must name exactly the profile's secrets.
void ApplyState(CardProfile& profile, std::string_view json, const std::string& origin);
std::string StateToJson(const CardProfile& profile);
// Written to a temporary file beside it and renamed over it, so a card killed mid-write keeps the old state.
void SaveState(const CardProfile& profile, const std::filesystem::path& file);

} // namespace kalvo::sim
