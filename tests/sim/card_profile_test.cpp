// Profile and state files of the virtual card: what is accepted, what is refused and with which field named.
#include "card_profile.h"
#include "virtual_card.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kalvo::sim {
namespace {

using ::testing::HasSubstr;

// The version follows from this ATR, so documents built around it need no version field.
constexpr const char* kV6Atr = "3B7F96000080318065B085040120F20002829000";

// The extra text lands behind the closing brace of secrets, so it has to bring its own leading
// comma: Profile("", R"(, "colour": 1)") gives the atr, an empty secrets object and then colour.
std::string Profile(const std::string& secrets, const std::string& extra = "") {
    return std::string(R"({"atr": ")") + kV6Atr + R"(", "secrets": {)" + secrets + "}" + extra + "}";
}

TEST(CardProfile, DefaultsComeFromTheAtrAndTheSecret) {
    const CardProfile p = ParseProfile(Profile(R"("pin": {"value": "1234", "try_limit": 5},
                                                    "spin": {"value": "123456"})"),
                                       ".", "p.json");
    EXPECT_EQ(p.version, "6");
    EXPECT_EQ(p.answers, AnswerStyle::T0);
    // The pin entry has no tries_left, so the count starts at its try_limit of 5.
    EXPECT_EQ(p.secrets.at(Secret::Pin).triesLeft, 5);
    EXPECT_EQ(p.secrets.at(Secret::Pin).state, SecretState::Activated);
    // A new card's signature PIN waits for activation with the transport PIN.
    EXPECT_EQ(p.secrets.at(Secret::Spin).state, SecretState::NotActivated);
    // A secret the profile does not list stays out of the map instead of getting default values.
    EXPECT_EQ(p.secrets.count(Secret::Puk), 0u);
}

TEST(CardProfile, EachHealthProfessionalAtrGivesItsVersion) {
    const std::pair<const char*, const char*> cases[] = {
        {"3B2B0000640E3E02F031800E9000", "2"},
        {"3B3B940000640E3E02F031800E9000", "3"},
        {"3B7F96000080318065B085040120F20002829000", "6"},
        {"3B7F96000080318065B085040120120002829000", "6"},
        {"3B88800100000211778191007D", "6"},
    };
    // All rows share one assertion, so the ATR is printed to tell which of them failed.
    for (const auto& [atr, version] : cases)
        EXPECT_EQ(VersionOfHpcAtr(*ParseHex(atr)), version) << atr;
    // The health-insurance card of the same family is not one of them.
    EXPECT_FALSE(VersionOfHpcAtr(*ParseHex("3B2B000064053E020F31800E9000")));
}

// Versions 2 and 3 place the PUK and the transport PIN one higher than version 6, at 82 and 84
// instead of 81 and 83. A reference taken from the wrong version can therefore hit another secret:
// 83 is the transport PIN in version 6 but the signature PIN in version 2.
TEST(CardProfile, KeyReferencesAndAidFollowTheVersion) {
    EXPECT_EQ(KeyReferenceOf("6", Secret::Puk), 0x81);
    EXPECT_EQ(KeyReferenceOf("6", Secret::Tpin), 0x83);
    EXPECT_EQ(KeyReferenceOf("2", Secret::Puk), 0x82);
    EXPECT_EQ(KeyReferenceOf("3", Secret::Tpin), 0x84);
    // The two AIDs differ only in their sixth byte, 40 for version 6 and 0E for version 3.
    EXPECT_EQ(BytesToHex(PinApplicationAid("6")), "A00000001840000001634200");
    EXPECT_EQ(BytesToHex(PinApplicationAid("3")), "A0000000180E000001634200");
}

// One refused document. The name becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores. The message starts with the path of the field and may stop
// early, because it is looked for as a substring.
struct BadProfile {
    const char* name;
    std::string json;
    const char* message;
};

class CardProfileRefuses : public ::testing::TestWithParam<BadProfile> {};

TEST_P(CardProfileRefuses, NamingTheField) {
    try {
        ParseProfile(GetParam().json, ".", "card.json");
        // FAIL returns from the test rather than throwing a ProfileError, so the handler below
        // cannot mistake an accepted document for a refused one.
        FAIL() << "accepted";
    } catch (const ProfileError& e) {
        // The file name must stand directly before the field path, which pins down both the file
        // and the field that the user is told about.
        EXPECT_THAT(e.what(), HasSubstr(std::string("card.json: ") + GetParam().message));
    }
}

// Paths count list entries from zero, so a repeated fid is reported at the second entry, files[1].
// The upper bound of tries_left is the try_limit of the same secret: with a limit of 3, a value of
// 4 is refused. The limit itself ends at 15, which is also the largest count that the last digit
// of a 63Cx answer can hold. An unknown ATR such as 3B00 is reported as a missing version, not as
// a bad atr.
const BadProfile kBadProfiles[] = {
    {"NotJson", "{", "not valid JSON"},
    {"NoAtr", R"({"secrets": {}})", "atr: is missing"},
    {"AtrNotHex", R"({"atr": "3B7G", "secrets": {}})", "atr: must be hexadecimal"},
    {"AtrOddDigits", R"({"atr": "3B7", "secrets": {}})", "atr: must be hexadecimal"},
    {"AtrFirstByte", R"({"atr": "2B00", "secrets": {}})", "atr: must start with 3B or 3F"},
    {"UnknownAtrNoVersion", R"({"atr": "3B00", "secrets": {}})", "version: is missing"},
    {"Answers", Profile("", R"(, "answers": "T=2")"), "answers: must be \"T=0\" or \"T=1\""},
    {"UnknownTopField", Profile("", R"(, "colour": 1)"), "colour: unknown field"},
    {"UnknownSecret", Profile(R"("pn": {"value": "1234"})"), "secrets.pn: unknown secret"},
    {"MissingValue", Profile(R"("pin": {"tries_left": 1})"), "secrets.pin.value: is missing"},
    {"ValueNotText", Profile(R"("pin": {"value": 1234})"), "secrets.pin.value: must be a text"},
    {"ValueTooShort", Profile(R"("pin": {"value": "12"})"), "secrets.pin.value: length 2 is outside"},
    {"TriesAboveLimit", Profile(R"("puk": {"value": "1234", "try_limit": 3, "tries_left": 4})"),
     "secrets.puk.tries_left: must be 0 to 3, not 4"},
    {"LimitTooHigh", Profile(R"("puk": {"value": "1234", "try_limit": 16})"),
     "secrets.puk.try_limit: must be 1 to 15"},
    {"TriesNotNumber", Profile(R"("pin": {"value": "1234", "tries_left": "3"})"),
     "secrets.pin.tries_left: must be a whole number"},
    {"State", Profile(R"("spin": {"value": "1234", "state": "new"})"),
     "secrets.spin.state: must be \"activated\""},
    {"UnknownSecretField", Profile(R"("tpin": {"value": "1234", "colour": 1})"),
     "secrets.tpin.colour: unknown field"},
    {"MinAboveMax", Profile(R"("pin": {"value": "1234", "min_length": 9, "max_length": 8})"),
     "secrets.pin.min_length: is greater than max_length"},
    {"FileFid", Profile("", R"(, "files": [{"fid": "C0", "hex": "00"}])"),
     "files[0].fid: must be two hexadecimal bytes"},
    {"FileTwice", Profile("", R"(, "files": [{"fid": "C000", "hex": "00"}, {"fid": "C000", "hex": "01"}])"),
     "files[1].fid: is used twice"},
    {"FileBoth", Profile("", R"(, "files": [{"fid": "C000", "hex": "00", "path": "x"}])"),
     "files[0]: needs exactly one of"},
    {"FileMissing", Profile("", R"(, "files": [{"fid": "C000", "path": "no-such.der"}])"), "files[0].path"},
};

INSTANTIATE_TEST_SUITE_P(Profiles, CardProfileRefuses, ::testing::ValuesIn(kBadProfiles),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(CardProfile, WrittenProfileReadsBackTheSame) {
    TempDir dir;
    // T=1 answers, and below a PIN with one try left, differ from the defaults, so a field lost in
    // writing or reading shows up as a difference.
    CardProfile p = MakeHpcProfile("3B88800100000211778191007D", AnswerStyle::T1);
    p.secrets[Secret::Pin].triesLeft = 1;
    // The parentheses make 300 bytes of 5A; 300 is more than a one-byte length could count.
    p.files.push_back({0xC001, Bytes(300, 0x5A)});
    WriteProfile(p, dir / "p.json");
    const CardProfile back = LoadProfile(dir / "p.json");
    // Comparing the JSON of both profiles covers secrets, files and answer style in one step.
    EXPECT_EQ(ProfileToJson(back), ProfileToJson(p));
}

TEST(CardProfile, FilePathIsReadBesideTheProfile) {
    TempDir dir;
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before LoadProfile opens it.
    std::ofstream(dir / "cert.der", std::ios::binary) << "DER";
    std::ofstream(dir / "p.json") << Profile("", R"(, "files": [{"fid": "C000", "path": "cert.der"}])");
    const CardProfile p = LoadProfile(dir / "p.json");
    ASSERT_EQ(p.files.size(), 1u);
    // These are the ASCII codes of the three letters written above.
    EXPECT_EQ(BytesToHex(p.files[0].data), "444552");
}

TEST(CardState, SavedStateIsAppliedOverTheProfileAndReadableByItsOwnerOnly) {
    TempDir dir;
    CardProfile changed = MakeHpcProfile(kV6Atr);
    // Value, tries and state are each moved away from what MakeHpcProfile sets, so a part that
    // ApplyState skipped would leave the two profiles unequal.
    changed.secrets[Secret::Pin].value = "9999";
    changed.secrets[Secret::Pin].triesLeft = 1;
    changed.secrets[Secret::Spin].state = SecretState::Activated;
    changed.secrets[Secret::Tpin].state = SecretState::Used;
    SaveState(changed, dir / "state.json");

    struct stat st {};
    ASSERT_EQ(::stat((dir / "state.json").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group and others, since the state holds PIN values in clear.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(dir / "state.json.tmp"));

    CardProfile fresh = MakeHpcProfile(kV6Atr);
    ApplyState(fresh, StateToJson(changed), "state.json");
    EXPECT_EQ(ProfileToJson(fresh), ProfileToJson(changed));
}

TEST(CardState, RefusesStateThatDoesNotFitTheProfile) {
    // A state is stricter than a profile: tries_left has no default here, and every secret of the
    // profile must be present, so a state with a valid pin alone is refused for the missing puk.
    // Tries are checked against the limit in the profile, which is why 4 is too many.
    const std::pair<std::string, const char*> cases[] = {
        {R"({"secrets": {"pin": {"value": "1234", "tries_left": 4, "state": "activated"}}})",
         "secrets.pin.tries_left: must be 0 to 3"},
        {R"({"secrets": {"pin": {"value": "1234", "state": "activated"}}})",
         "secrets.pin.tries_left: is missing"},
        {R"({"secrets": {"pin": {"value": "1234", "tries_left": 1, "state": "activated"}}})",
         "secrets.puk: is missing"},
        {R"({"secrets": {"spin": {"value": "123456", "tries_left": 1, "state": "activated"}}})",
         "secrets.spin: the profile has no such secret"},
        {R"({"pins": {}})", "pins: unknown field"},
    };
    for (const auto& [json, message] : cases) {
        // ApplyState changes the profile it is given, so each case starts from a new one.
        CardProfile p = MakeHpcProfile(kV6Atr);
        // MakeHpcProfile includes a SPIN, so it has to be removed for the one case that expects
        // the state to name a secret the profile lacks.
        if (std::string(message).find("no such secret") != std::string::npos)
            p.secrets.erase(Secret::Spin);
        try {
            ApplyState(p, json, "s.json");
            // Unlike FAIL, this records the failure and lets the loop go on to the remaining
            // cases.
            ADD_FAILURE() << "accepted " << json;
        } catch (const ProfileError& e) {
            EXPECT_THAT(e.what(), HasSubstr(std::string("s.json: ") + message));
        }
    }
}

} // namespace
} // namespace kalvo::sim
