// kalvo-cli certs as a program over SoftHSM2 tokens whose certificates hold a birth date, an ORVA number and
// the holder's names in their extensions: the kept file read back holds the card's serial number and of each
// certificate its token, common name and end, and nothing else.
#include "certificate_report.h"
#include "kept_card.h"
#include "schedule.h"
#include "softhsm_tokens.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sys/wait.h>

namespace kalvo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Every key anywhere in the document.
void CollectKeys(const nlohmann::json& j, std::set<std::string>& keys) {
    if (j.is_object())
        for (const auto& [key, value] : j.items()) {
            keys.insert(key);
            CollectKeys(value, keys);
        }
    if (j.is_array())
        for (const nlohmann::json& item : j)
            CollectKeys(item, keys);
}

TEST(KeptAfterARead, HoldsOnlyWhatTheReminderNeeds) {
    std::string pattern = (fs::temp_directory_path() / "kalvo-kept-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    const WallTime now = LocalWallClockNow();
    {
        SoftHsmDir tokens;
        MakeStandardTokens(tokens, KALVO_ISSUER_OID_ARC, now);
        const std::string command =
            "SOFTHSM2_CONF='" + tokens.ConfigFile() + "' HOME='" + root.string() + "' XDG_CONFIG_HOME='" +
            (root / "config").string() + "' " KALVO_CLI_PATH " certs --module " + kSoftHsmModule +
            " --pcsc-library '" + (root / "no-pcsc-library").string() + "' >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << command;
        ASSERT_EQ(WEXITSTATUS(status), 0) << command;
    }
    const fs::path file = root / "config" / "ORVA" / "Kalvo" / "reminder.json";
    std::ifstream in(file, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    ASSERT_FALSE(text.empty()) << file;

    std::set<std::string> keys;
    CollectKeys(nlohmann::json::parse(text), keys);
    EXPECT_EQ(keys, (std::set<std::string>{"format", "card", "serialNumber", "certificates", "token",
                                           "commonName", "notAfter"}));
    for (const char* personal : {"01.02.1980", "1980", "123456789", "ORVA d.d.", "Qualified CA", "\"Novak\"",
                                 "\"Ana\"", "1234", "87654321"})
        EXPECT_THAT(text, Not(HasSubstr(personal))) << personal;

    const reminder::ReminderState state = reminder::LoadState(file);
    ASSERT_TRUE(state.Card);
    EXPECT_FALSE(state.Card->SerialNumber.empty());
    ASSERT_EQ(state.Card->Certificates.size(), 2U);
    EXPECT_EQ(state.Card->Certificates[0].Token, "HPC-Entry");
    EXPECT_EQ(state.Card->Certificates[0].CommonName, "Ana Novak");
    EXPECT_EQ(state.Card->Certificates[1].Token, "HPC-Qualified");
    // The entry certificate ends in 30 days and 5 hours, the qualified one a day later: only the first
    // reminds, as only the first gets the window's warning.
    const std::vector<reminder::KeptCertificate> expiring = reminder::ExpiringCertificates(state, now, {});
    ASSERT_EQ(expiring.size(), 1U);
    EXPECT_EQ(expiring[0].Token, "HPC-Entry");
    fs::remove_all(root);
}

} // namespace
} // namespace kalvo::testing
