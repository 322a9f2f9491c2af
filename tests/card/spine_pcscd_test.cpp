// The card spine against pcscd and the virtual card: reader details, card states, PIN records, pulled cards.
#include "pcsc_reader.h"
#include "pin_status.h"
#include "virtual_card.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>

namespace kalvo {
namespace {

using sim::AnswerStyle;
using sim::Secret;
using sim::SecretState;
using ::testing::ElementsAre;
using ::testing::StartsWith;

constexpr const char* kReader = "Virtual PCD 00 00";
constexpr const char* kV6Atr = "3B7F96000080318065B085040120F20002829000";
// Written without spaces, as the virtual card logs its commands; one test also sends it as it
// stands.
constexpr const char* kSelectV6 = "00A4040C0CA00000001840000001634200";

// Base of the tests that go through a running pcscd. Each test makes its own virtual card, whose
// lifetime stands for the card being in the reader: constructing it inserts the card, destroying
// it pulls the card.
class Spine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(raw_.Initialize()) << "libpcsclite.so.1 did not load"; }

    // Saves the profile under a fixed name in the test's own directory and returns the path for
    // the VirtualCard. A second call in the same test replaces the first profile.
    std::filesystem::path Write(const sim::CardProfile& p) {
        sim::WriteProfile(p, dir_ / "card.json");
        return dir_ / "card.json";
    }

    sim::TempDir dir_;
    TPCSCRaw raw_;
};

TEST_F(Spine, ReaderDetailsAreTheDriversOwn) {
    // vpcd answers no attribute and no driver-version request, with or without a card: every detail keeps its
    // default and the direct connection is closed again.
    for (const bool withCard : {false, true}) {
        // Optional so that the same body runs with an empty reader and with a card; the card
        // leaves at the end of its pass.
        std::optional<sim::VirtualCard> card;
        if (withCard)
            card.emplace(Write(sim::MakeHpcProfile(kV6Atr)), std::filesystem::path{});
        TPCSCReader reader(kReader, raw_);
        reader.ReadReaderDetails();
        EXPECT_EQ(reader.VendorName(), "");
        EXPECT_EQ(reader.DisplayName(), kReader);
        EXPECT_EQ(reader.DrvMajor(), 0);
        EXPECT_EQ(reader.DrvMinor(), 0);
        EXPECT_EQ(reader.FirmwareMajor(), 0);
        EXPECT_EQ(reader.FirmwareMinor(), 0);
        EXPECT_EQ(reader.Serial(), "");
        EXPECT_FALSE(reader.Connected());

        // A direct connection succeeds without a card, but no protocol is agreed on. A transmit is
        // therefore refused as an invalid parameter, and it must also clear the data and status
        // word, which start out filled to show this.
        ASSERT_EQ(reader.Connect(pcsc::kShareDirect), pcsc::kSuccess) << "with card " << withCard;
        EXPECT_EQ(reader.Protocol(), TPcscProtocol::prRaw);
        TBytes out{1};
        std::uint16_t sw = 1;
        EXPECT_EQ(reader.TransmitSW({0x00, 0xA4, 0x04, 0x0C}, out, sw), pcsc::kInvalidParameter);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(sw, 0);
        EXPECT_EQ(reader.Disconnect(pcsc::kLeaveCard), pcsc::kSuccess);
    }
}

// Four checks give three notifications. The first check reports even the empty reader, the second
// the inserted card, the third finds nothing new, and the fourth follows the end of the inner
// block, where the card is destroyed.
TEST_F(Spine, CheckCardStateSeesInsertionAndRemoval) {
    TPCSCReader reader(kReader, raw_);
    std::vector<TCardState> notified;
    reader.SetOnCardStateChanged([&](TPCSCReader& r) { notified.push_back(r.CardState()); });

    reader.CheckCardState();
    EXPECT_EQ(reader.CardState(), TCardState::csNoCard);
    {
        sim::VirtualCard card(Write(sim::MakeHpcProfile("3B3B940000640E3E02F031800E9000")), {});
        reader.CheckCardState();
        EXPECT_EQ(reader.CardState(), TCardState::csAvailable);
        EXPECT_EQ(reader.ATRasString(), "3B3B940000640E3E02F031800E9000");
        reader.CheckCardState(); // no change, no notification
        // A connection left open is forgotten when the card goes.
        ASSERT_EQ(reader.Connect(pcsc::kShareShared), pcsc::kSuccess);
    }
    reader.CheckCardState();
    EXPECT_EQ(reader.CardState(), TCardState::csNoCard);
    EXPECT_EQ(reader.ATRasString(), "");
    EXPECT_FALSE(reader.Connected());
    EXPECT_THAT(notified, ElementsAre(TCardState::csNoCard, TCardState::csAvailable, TCardState::csNoCard));
}

struct VersionCase {
    const char* atr;
    const char* version;
    // The order must match the expected values in the test below, which pairs them by index.
    std::array<const char*, 4> keyRefs; // PIN, PUK, SPIN, TPIN
};

// The test's name shows the card, not the bytes of the pointers, which change with every run.
void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << "version " << c.version << " ATR " << c.atr;
}

// Adds the parameter to the existing fixture. WithParamInterface is used because Spine is already
// a Test, and TestWithParam would bring in that base a second time.
class EachCardVersion : public Spine, public ::testing::WithParamInterface<VersionCase> {};

// Gives the secrets different tries and states, so that reading the wrong one would show. The
// TPIN's tries are left at the profile's 3 and only its state is changed. One reader object serves
// all four queries and has to be disconnected after each.
TEST_P(EachCardVersion, ReadPinStatusGivesTriesAndStateOfEachSecret) {
    sim::CardProfile p = sim::MakeHpcProfile(GetParam().atr);
    p.secrets[Secret::Pin].triesLeft = 2;
    p.secrets[Secret::Puk].triesLeft = 7;
    p.secrets[Secret::Spin].triesLeft = 1;
    p.secrets[Secret::Spin].state = SecretState::Activated;
    p.secrets[Secret::Tpin].state = SecretState::Used;
    sim::VirtualCard card(Write(p), {});
    TPCSCReader reader(kReader, raw_);

    const std::array<std::pair<const char*, const char*>, 4> expected{
        {{"02", "00"}, {"07", "00"}, {"01", "00"}, {"03", "02"}}};
    for (std::size_t i = 0; i < 4; ++i) {
        std::string tries;
        std::string state = "unchanged";
        ASSERT_TRUE(ReadPinStatus(reader, GetParam().version, GetParam().keyRefs[i], tries, state))
            << "key reference " << GetParam().keyRefs[i];
        EXPECT_EQ(tries, expected[i].first) << GetParam().keyRefs[i];
        EXPECT_EQ(state, expected[i].second) << GetParam().keyRefs[i];
        EXPECT_FALSE(reader.Connected());
    }
    // Three commands per record: SELECT, GET DATA, GET RESPONSE.
    const auto commands = card.Commands();
    // Four records at three commands each make 12. ASSERT guards the indexing that follows.
    ASSERT_EQ(commands.size(), 12u);
    EXPECT_THAT(commands[0], StartsWith("00A4040C0C"));
    EXPECT_THAT(commands[1], StartsWith("00CB00FF10"));
    // The last byte, 14 in hex, asks for the twenty bytes still waiting on the card.
    EXPECT_EQ(commands[2], "00C0000014");
}

// The key references depend on the version: 82 is the PUK on versions 2 and 3 but the SPIN on
// version 6, so a reference means nothing without its version.
INSTANTIATE_TEST_SUITE_P(
    HpcAtrs, EachCardVersion,
    ::testing::Values(VersionCase{"3B2B0000640E3E02F031800E9000", "2", {"11", "82", "83", "84"}},
                      VersionCase{"3B3B940000640E3E02F031800E9000", "3", {"11", "82", "83", "84"}},
                      VersionCase{"3B7F96000080318065B085040120F20002829000", "6", {"11", "81", "82", "83"}},
                      VersionCase{"3B7F96000080318065B085040120120002829000", "6", {"11", "81", "82", "83"}},
                      VersionCase{"3B88800100000211778191007D", "6", {"11", "81", "82", "83"}}));

// A blocked PIN is still a successful read. Its tries are "00" in two digits, taken from the card,
// whereas a failed query gives "0" and returns false; callers can tell the two apart. The SPIN
// keeps its three tries here although its state is not the "00" of an activated one.
TEST_F(Spine, NewCardShowsTheSpinNotActivatedAndABlockedPinNoTries) {
    sim::CardProfile p = sim::MakeHpcProfile(kV6Atr);
    p.secrets[Secret::Pin].triesLeft = 0;
    sim::VirtualCard card(Write(p), {});
    TPCSCReader reader(kReader, raw_);
    std::string tries, state;
    ASSERT_TRUE(ReadPinStatus(reader, "6", "82", tries, state));
    EXPECT_EQ(tries, "03");
    EXPECT_NE(state, "00");
    ASSERT_TRUE(ReadPinStatus(reader, "6", "11", tries, state));
    EXPECT_EQ(tries, "00");
}

// The same query must work when the card returns the record in the GET DATA answer itself, without
// a 61 status and a GET RESPONSE.
TEST_F(Spine, T1StyleCardAnsweringAtOnceIsRead) {
    sim::CardProfile p = sim::MakeHpcProfile(kV6Atr, AnswerStyle::T1);
    p.secrets[Secret::Puk].triesLeft = 7;
    sim::VirtualCard card(Write(p), {});
    TPCSCReader reader(kReader, raw_);
    // The first pair is spelled out so that the element type can be deduced; the braces after it
    // take that type.
    for (const auto& [keyRef, expected] : {std::pair{"11", "03"}, {"81", "07"}, {"82", "03"}, {"83", "03"}}) {
        std::string tries = "x", state = "unchanged";
        EXPECT_TRUE(ReadPinStatus(reader, "6", keyRef, tries, state)) << keyRef;
        EXPECT_EQ(tries, expected) << keyRef;
        EXPECT_NE(state, "unchanged") << keyRef;
        EXPECT_FALSE(reader.Connected());
    }
    // The record came with the GET DATA answer: nothing was left to fetch.
    for (const auto& command : card.Commands())
        EXPECT_THAT(command, ::testing::Not(StartsWith("00C0")));
}

// The card holds only the version 6 application, so the SELECT for the older AID is refused and
// the query ends there with the state untouched.
TEST_F(Spine, SelectOfAnotherVersionsApplicationSendsNoGetData) {
    sim::VirtualCard card(Write(sim::MakeHpcProfile(kV6Atr)), {});
    TPCSCReader reader(kReader, raw_);
    // "" is the version before any card was recognised: it selects the AID of versions 2 and 3.
    for (const char* version : {"2", ""}) {
        std::string tries, state = "unchanged";
        EXPECT_FALSE(ReadPinStatus(reader, version, "11", tries, state)) << version;
        EXPECT_EQ(state, "unchanged");
    }
    // Matches the whole log, one SELECT for each of the two versions, so any command sent after a
    // refused SELECT would fail the test.
    EXPECT_THAT(card.Commands(),
                ElementsAre("004854638A6A7F641C4354FF8F89DA0234", "004854638A6A7F641C4354FF8F89DA0234"));
}

// The parameter is the instruction byte of the command during which the card is pulled.
class PulledCard : public Spine, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(PulledCard, BetweenSelectAndGetResponseGivesACleanFalse) {
    sim::VirtualCard card({Write(sim::MakeHpcProfile(kV6Atr)), {}, 0, GetParam(), true});
    TPCSCReader reader(kReader, raw_);
    std::string tries = "x", state = "unchanged";
    EXPECT_FALSE(ReadPinStatus(reader, "6", "11", tries, state));
    EXPECT_EQ(tries, "0");
    EXPECT_EQ(state, "unchanged");
    EXPECT_FALSE(reader.Connected());
    // Only the first command is checked, since the two parameters break off the exchange at
    // different points.
    EXPECT_EQ(card.Commands().front(), kSelectV6);

    // Waits for the removal to be complete, so that the next query meets an empty reader. It then
    // fails already at the connect, which the last line confirms with the return code.
    card.WaitUntilGone();
    EXPECT_FALSE(ReadPinStatus(reader, "6", "11", tries, state));
    EXPECT_EQ(reader.Connect(pcsc::kShareShared), pcsc::kNoSmartcard);
}

// CB: pulled while the card works on GET DATA; C0: while it works on GET RESPONSE.
INSTANTIATE_TEST_SUITE_P(During, PulledCard, ::testing::Values(std::uint8_t{0xCB}, std::uint8_t{0xC0}));

// The card is held in an optional so that it can be pulled in the middle of the test while the
// connection stays open.
TEST_F(Spine, TransmitAfterRemovalFailsWithoutData) {
    std::optional<sim::VirtualCard> card(std::in_place, Write(sim::MakeHpcProfile(kV6Atr)),
                                         std::filesystem::path{});
    TPCSCReader reader(kReader, raw_);
    ASSERT_EQ(reader.Connect(pcsc::kShareShared), pcsc::kSuccess);
    card.reset();
    // Tried twice because the second call starts from a connection on which a transmit has already
    // failed. Both must report an error and clear the data and status word, not leave the values
    // of an earlier answer.
    for (int i = 0; i < 2; ++i) {
        TBytes out{1};
        std::uint16_t sw = 1;
        EXPECT_NE(reader.TransmitAsStringSW(kSelectV6, out, sw), pcsc::kSuccess);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(sw, 0);
    }
    reader.Disconnect(pcsc::kLeaveCard);
}

} // namespace
} // namespace kalvo
