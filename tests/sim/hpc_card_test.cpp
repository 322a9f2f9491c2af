// The virtual card's commands, answered without a reader: PIN application, PIN commands, files, kept changes.
#include "hpc_card.h"
#include "virtual_card.h"

#include <gtest/gtest.h>

namespace kalvo::sim {
namespace {

constexpr const char* kV6Atr = "3B7F96000080318065B085040120F20002829000";
constexpr const char* kV2Atr = "3B2B0000640E3E02F031800E9000";
// SELECT by AID, with 0C as length for the 12 bytes that follow. The 0C in P2 asks for no file
// control information, so success is a bare 9000.
constexpr const char* kSelectV6 = "00 A4 04 0C 0C A0 00 00 00 18 40 00 00 01 63 42 00";
constexpr const char* kSelectOther = "00 A4 04 0C 0C A0 00 00 00 18 0E 00 00 01 63 42 00";

// The key reference must be two hexadecimal digits, because the lengths are fixed: the A0 template
// holds 3 + 2 + 3 * 3 = 14 bytes, 0E, and with its own tag and length makes 16, the 10 in Lc.
std::string GetData(const char* keyRef) {
    return std::string("00 CB 00 FF 10 A0 0E 83 01 ") + keyRef + " 8C 80 DF 21 80 DF 27 80 DF 28 80";
}

// "L1 first L2 second" as hexadecimal, the data field of the two-secret commands.
std::string Two(const std::string& first, const std::string& second) {
    auto part = [](const std::string& s) {
        // Braces make a vector with this one length byte; parentheses would make that many zero
        // bytes instead. An empty secret still gives its length byte, 00.
        Bytes b{static_cast<std::uint8_t>(s.size())};
        b.insert(b.end(), s.begin(), s.end());
        return b;
    };
    Bytes data = part(first);
    const Bytes tail = part(second);
    data.insert(data.end(), tail.begin(), tail.end());
    // Lc counts both length bytes too, so it is taken after the parts are joined. Two("1234",
    // "12") gives 08 04 31 32 33 34 02 31 32. The total has to stay below 256 to fit the one byte.
    Bytes lc{static_cast<std::uint8_t>(data.size())};
    return BytesToHex(lc) + BytesToHex(data);
}

// The data field of VERIFY, where Lc itself is the length of the secret: "1234" becomes 04 31 32
// 33 34.
std::string Ascii(const std::string& s) {
    Bytes lc{static_cast<std::uint8_t>(s.size())};
    return BytesToHex(lc) + BytesToHex(Bytes(s.begin(), s.end()));
}

// Holds one card and records what it reports through its change callback. A test calls Make before
// anything else, since there is no card until then.
class Card : public ::testing::Test {
protected:
    void Make(CardProfile profile) {
        // The callback gets a reference, so the profile is copied into last_ for checks after the
        // command has returned.
        card_ = std::make_unique<HpcCard>(std::move(profile), [this](const CardProfile& p) {
            ++changes_;
            last_ = p;
        });
    }
    void Make(const char* atr = kV6Atr, AnswerStyle style = AnswerStyle::T0) {
        Make(MakeHpcProfile(atr, style));
    }

    // The command must be valid hexadecimal, because the parse result is used at once; spaces are
    // allowed.
    std::string Send(const std::string& hex) { return BytesToHex(card_->Process(*ParseHex(hex))); }

    // The DF21 record of a key reference, read the way the program reads it.
    std::string Record(const char* keyRef) {
        const std::string first = Send(GetData(keyRef));
        // An answer of just 61xx means that xx bytes wait, and they are fetched with exactly that
        // length: 6114 leads to 00 C0 00 00 14. Any other answer is returned as it is, so an error
        // such as 6A88 reaches the test.
        if (first.size() != 4 || first.substr(0, 2) != "61")
            return first;
        return Send("00 C0 00 00 " + first.substr(2));
    }

    std::unique_ptr<HpcCard> card_;
    int changes_ = 0;
    // Empty until the first reported change, so a test may look up a secret here only after a
    // command that changed something.
    CardProfile last_;
};

struct SelectCase {
    const char* atr;
    const char* command;
    const char* answer;
};

// Card already brings in the test base class, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class CardSelect : public Card, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(CardSelect, AnswersOnlyTheAidOfItsVersion) {
    Make(GetParam().atr);
    EXPECT_EQ(Send(GetParam().command), GetParam().answer);
}

// Each AID is tried on a card of the other version too, because a card that accepted both would
// mislead a program that finds the version by selecting. Without 0C in P2 the answer is 6110: 16
// bytes of file control information are waiting.
INSTANTIATE_TEST_SUITE_P(
    Versions, CardSelect,
    ::testing::Values(SelectCase{kV6Atr, kSelectV6, "9000"}, SelectCase{kV6Atr, kSelectOther, "6A82"},
                      SelectCase{kV2Atr, kSelectOther, "9000"}, SelectCase{kV2Atr, kSelectV6, "6A82"},
                      SelectCase{"3B3B940000640E3E02F031800E9000", kSelectOther, "9000"},
                      SelectCase{"3B88800100000211778191007D", kSelectV6, "9000"},
                      // A version 6 card asked for its file control information.
                      SelectCase{kV6Atr, "00 A4 04 00 0C A0 00 00 00 18 40 00 00 01 63 42 00", "6110"}));

TEST_F(Card, T0StyleRecordWaitsBehind61AndAWrongLeGets6C) {
    Make();
    ASSERT_EQ(Send(kSelectV6), "9000");
    // 14 is 20 bytes: the A0 tag, its length byte 12 and 18 bytes of content.
    EXPECT_EQ(Send(GetData("11")), "6114");
    EXPECT_EQ(Send("00 C0 00 00 10"), "6C14");
    // The data still wait after a wrong Le.
    EXPECT_EQ(Send("00 C0 00 00 14"), "A012830111DF210403030081DF270104DF2801089000");
    // Fetching the data with the right length uses them up, so a second fetch finds nothing.
    EXPECT_EQ(Send("00 C0 00 00 14"), "6985");
}

TEST_F(Card, AnyOtherCommandDropsAWaitingResponse) {
    Make();
    Send(kSelectV6);
    EXPECT_EQ(Send(GetData("11")), "6114");
    // The command in between succeeds, yet the waiting record is gone. A program has to fetch a
    // response before it sends anything else.
    EXPECT_EQ(Send(kSelectV6), "9000");
    EXPECT_EQ(Send("00 C0 00 00 14"), "6985");
}

TEST_F(Card, T1StyleRecordComesAtOnce) {
    Make(kV6Atr, AnswerStyle::T1);
    Send(kSelectV6);
    // No 61xx step here: the record and 9000 come in one answer. In DF21 stand 3 tries left, a
    // limit of 3, state 01 for not activated, and 83, the transport PIN that activates this one.
    EXPECT_EQ(Send(GetData("82")), "A012830182DF210403030183DF270106DF2801069000");
}

TEST_F(Card, RecordsFollowTheKeyReferencesOfTheVersion) {
    CardProfile p = MakeHpcProfile(kV2Atr);
    // Four different counts, so a record that came from the wrong secret would show the wrong
    // number.
    p.secrets[Secret::Pin].triesLeft = 2;
    p.secrets[Secret::Puk].triesLeft = 7;
    p.secrets[Secret::Spin].triesLeft = 0;
    p.secrets[Secret::Tpin].triesLeft = 1;
    Make(p);
    Send(kSelectOther);
    // Version 2: PIN 11, PUK 82, SPIN 83, TPIN 84; 81 is nothing.
    EXPECT_EQ(Record("11").substr(10, 14), "DF210402030082");
    // Ten digits skip A0, its length and the key reference object; the next 14 are DF21 with its
    // four bytes. Here they are 7 tries left of 10, state 00 and 00 because no other secret helps
    // a PUK. For the PIN the last byte names the PUK, for the SPIN the transport PIN.
    EXPECT_EQ(Record("82").substr(10, 14), "DF2104070A0000");
    EXPECT_EQ(Record("83").substr(10, 14), "DF210400030184");
    EXPECT_EQ(Record("84").substr(10, 14), "DF210401030000");
    EXPECT_EQ(Send(GetData("81")), "6A88");
}

TEST_F(Card, PinApplicationCommandsNeedItSelectedAgainAfterAReset) {
    Make();
    EXPECT_EQ(Send(GetData("11")), "6985");
    EXPECT_EQ(Send("00 20 00 11 04 31 32 33 34"), "6985");
    Send(kSelectV6);
    EXPECT_EQ(Send(GetData("11")), "6114");
    // A reset drops the selection, so the same command that worked a moment ago is refused again.
    card_->Reset();
    EXPECT_EQ(Send(GetData("11")), "6985");
}

TEST_F(Card, MalformedCommands) {
    Make();
    // With the application selected, the GET DATA cases get past the 6985 check and reach the
    // checks of their parameters and data.
    Send(kSelectV6);
    const std::pair<const char*, const char*> cases[] = {
        {"00", "6700"},
        {"00 A4 04 0C 05 A0 00", "6700"}, // Lc says 5, 2 bytes follow
        {"80 A4 04 0C 0C A0 00 00 00 18 40 00 00 01 63 42 00", "6E00"},
        {"00 12 00 00", "6D00"},
        {"00 CB 00 FE 10 A0 0E 83 01 11 8C 80 DF 21 80 DF 27 80 DF 28 80", "6A86"},
        {"00 CB 00 FF 04 A0 02 84 01", "6A80"},    // no key reference object
        {"00 CB 00 FF 05 A0 05 83 01 11", "6A80"}, // template longer than its data
        {"00 A4 02 0C 01 C0", "6A87"},
        {"00 A4 08 0C 02 C0 00", "6A86"},
    };
    for (const auto& [command, answer] : cases)
        EXPECT_EQ(Send(command), answer) << command;
}

TEST_F(Card, WrongPinCountsDownToBlockedAndAGoodOneRestoresTheTries) {
    Make();
    Send(kSelectV6);
    EXPECT_EQ(Send("00 20 00 11"), "63C3"); // a question, not a try
    EXPECT_EQ(Send("00 20 00 11 04 39 39 39 39"), "63C2");
    EXPECT_EQ(Send("00 20 00 11 04 31 32 33 34"), "9000");
    // The same question now gives 9000 instead of a count, because the PIN has been verified.
    EXPECT_EQ(Send("00 20 00 11"), "9000");
    // A PIN of the wrong length costs a try like any other wrong one. After the third, even the
    // right PIN gets 6983, because the tries are checked before the value.
    const char* sequence[][2] = {{"00 20 00 11 04 39 39 39 39", "63C2"},
                                 {"00 20 00 11 05 31 32 33 34 35", "63C1"},
                                 {"00 20 00 11 03 31 32 33", "63C0"},
                                 {"00 20 00 11 04 31 32 33 34", "6983"},
                                 {"00 20 00 11", "6983"}};
    for (const auto& [command, answer] : sequence)
        EXPECT_EQ(Send(command), answer) << command;
    EXPECT_EQ(last_.secrets.at(Secret::Pin).triesLeft, 0);
    // Digit 16 starts the ninth byte, the tries left in DF21.
    EXPECT_EQ(Record("11").substr(16, 2), "00");
}

TEST_F(Card, EveryChangeIsReportedAndACorrectPinAtFullTriesIsNone) {
    Make();
    Send(kSelectV6);
    Send("00 20 00 11 04 31 32 33 34");
    // The tries were already at 3, so the correct PIN left nothing to store. After a wrong one it
    // does: the count goes from 2 back to 3, which is the second change.
    EXPECT_EQ(changes_, 0);
    Send("00 20 00 11 04 39 39 39 39");
    EXPECT_EQ(changes_, 1);
    EXPECT_EQ(last_.secrets.at(Secret::Pin).triesLeft, 2);
    Send("00 20 00 11 04 31 32 33 34");
    EXPECT_EQ(changes_, 2);
    EXPECT_EQ(last_.secrets.at(Secret::Pin).triesLeft, 3);
}

TEST_F(Card, ChangeReferenceData) {
    Make();
    Send(kSelectV6);
    EXPECT_EQ(Send("00 24 00 11 " + Two("1234", "12")),
              "6A80"); // too short: refused before the old PIN costs a try
    EXPECT_EQ(Send("00 20 00 11"), "63C3");
    // A wrong old PIN costs a try of the PIN itself, and the new value is not taken.
    EXPECT_EQ(Send("00 24 00 11 " + Two("9999", "5555")), "63C2");
    EXPECT_EQ(Send("00 24 00 11 05 04 31 32 33 34"), "6A80"); // second length missing
    EXPECT_EQ(Send("00 24 00 11 " + Two("1234", "5555")), "9000");
    EXPECT_EQ(last_.secrets.at(Secret::Pin).value, "5555");
    EXPECT_EQ(last_.secrets.at(Secret::Pin).triesLeft, 3);
    // The old value now counts as wrong. The answer 63C2 also shows that the change had put the
    // tries back to 3.
    EXPECT_EQ(Send("00 20 00 11 " + Ascii("1234")), "63C2");
    EXPECT_EQ(Send("00 20 00 11 " + Ascii("5555")), "9000");
    // The SPIN of a new card cannot be changed before it is activated.
    EXPECT_EQ(Send("00 24 00 82 " + Two("000000", "111111")), "6984");
}

TEST_F(Card, ResetRetryCounterUnblocksThePinWithThePuk) {
    CardProfile p = MakeHpcProfile(kV6Atr);
    p.secrets[Secret::Pin].triesLeft = 0;
    Make(p);
    Send(kSelectV6);
    // The wrong PUK costs one of the PUK's own ten tries, so the answer counts 9 and not the tries
    // of the PIN.
    EXPECT_EQ(Send("00 2C 00 11 " + Two("00000000", "4321")), "63C9");
    EXPECT_EQ(last_.secrets.at(Secret::Puk).triesLeft, 9);
    EXPECT_EQ(Send("00 2C 00 81 " + Two("12345678", "4321")), "6985"); // only the PIN is unblocked
    EXPECT_EQ(Send("00 2C 00 11 " + Two("12345678", "4321")), "9000");
    // One success restores both counters, the PIN to 3 and the PUK to 10.
    EXPECT_EQ(last_.secrets.at(Secret::Pin).triesLeft, 3);
    EXPECT_EQ(last_.secrets.at(Secret::Puk).triesLeft, 10);
    EXPECT_EQ(Send("00 20 00 11 " + Ascii("4321")), "9000");
    // An empty new PIN keeps the value and only restores the tries.
    EXPECT_EQ(Send("00 20 00 11 " + Ascii("0000")), "63C2");
    // The empty second part is sent as a length byte of 00, not left out; a missing length is
    // malformed data.
    EXPECT_EQ(Send("00 2C 00 11 " + Two("12345678", "")), "9000");
    EXPECT_EQ(Send("00 20 00 11 " + Ascii("4321")), "9000");
}

TEST_F(Card, BlockedPukUnblocksNothing) {
    CardProfile p = MakeHpcProfile(kV6Atr);
    p.secrets[Secret::Pin].triesLeft = 0;
    p.secrets[Secret::Puk].triesLeft = 0;
    Make(p);
    Send(kSelectV6);
    // The PUK is the right one, but with no tries left its value no longer matters.
    EXPECT_EQ(Send("00 2C 00 11 " + Two("12345678", "4321")), "6983");
}

TEST_F(Card, TransportPinActivatesTheSpinOnce) {
    Make();
    Send(kSelectV6);
    // Digit 20 starts the third byte of DF21, the state: 00 activated, 01 not activated, 02 used.
    EXPECT_EQ(Record("82").substr(20, 2), "01");                         // not activated
    EXPECT_EQ(Send("00 20 00 82 " + Ascii("000000")), "6984");           // not usable yet
    EXPECT_EQ(Send("00 24 01 82 " + Two("11111111", "246810")), "63C2"); // wrong TPIN counts the TPIN down
    EXPECT_EQ(last_.secrets.at(Secret::Tpin).triesLeft, 2);
    EXPECT_EQ(Send("00 24 01 11 " + Two("24681357", "246810")), "6A86"); // only the SPIN is activated
    // The transport PIN comes first, then the new signature PIN. One success sets the SPIN's
    // value, activates it and marks the transport PIN as used.
    EXPECT_EQ(Send("00 24 01 82 " + Two("24681357", "246810")), "9000");
    EXPECT_EQ(last_.secrets.at(Secret::Spin).state, SecretState::Activated);
    EXPECT_EQ(last_.secrets.at(Secret::Spin).value, "246810");
    EXPECT_EQ(last_.secrets.at(Secret::Tpin).state, SecretState::Used);
    EXPECT_EQ(Record("82").substr(20, 2), "00");
    EXPECT_EQ(Record("83").substr(20, 2), "02");
    EXPECT_EQ(Send("00 20 00 82 " + Ascii("246810")), "9000");
    // The transport PIN is correct, but the SPIN's state alone refuses a second activation.
    EXPECT_EQ(Send("00 24 01 82 " + Two("24681357", "135790")), "6985"); // already activated
    EXPECT_EQ(Send("00 20 00 83 " + Ascii("24681357")), "6984");         // a used TPIN serves no more
}

TEST_F(Card, BlockedTransportPinActivatesNothing) {
    CardProfile p = MakeHpcProfile(kV6Atr);
    p.secrets[Secret::Tpin].triesLeft = 0;
    Make(p);
    Send(kSelectV6);
    EXPECT_EQ(Send("00 24 01 82 " + Two("24681357", "246810")), "6983");
}

// Runs each test once per answer style. The PIN application is never selected here, so the tests
// also show that file commands work without it.
class CardFiles : public Card, public ::testing::WithParamInterface<AnswerStyle> {
protected:
    void SetUp() override {
        CardProfile p = MakeHpcProfile(kV6Atr, GetParam());
        Bytes content(600);
        // The cast keeps the low byte of i * 7, so neighbouring chunks differ: byte 0 is 00, byte
        // 128 is 896 mod 256, 80. A chunk read twice or left out in between would not match.
        for (std::size_t i = 0; i < content.size(); ++i)
            content[i] = static_cast<std::uint8_t>(i * 7);
        p.files.push_back({0xC000, content});
        content_ = content;
        Make(p);
    }
    Bytes content_;
};

TEST_P(CardFiles, ReadBinaryInChunksGivesTheWholeFile) {
    EXPECT_EQ(Send("00 B0 00 00 10"), "6986"); // no file selected
    EXPECT_EQ(Send("00 A4 02 0C 02 C0 01"), "6A82");
    EXPECT_EQ(Send("00 A4 02 0C 02 C0 00"), "9000");
    Bytes read;
    // Four full chunks cover the first 512 of 600 bytes. The offset is split over P1 and P2: 0x180
    // is sent as 01 80.
    for (std::size_t offset = 0; offset < 512; offset += 0x80) {
        const Bytes r = card_->Process({0x00, 0xB0, static_cast<std::uint8_t>(offset >> 8),
                                        static_cast<std::uint8_t>(offset & 0xFF), 0x80});
        // 0x80 data bytes and two status bytes. The test stops here on any other size, since the
        // next line indexes the last two bytes.
        ASSERT_EQ(r.size(), 0x82u);
        ASSERT_EQ(BytesToHex({r[0x80], r[0x81]}), "9000");
        read.insert(read.end(), r.begin(), r.end() - 2);
    }
    // 88 bytes are left at 0x200; asking for 0x80 of them is answered by the style.
    const Bytes last = card_->Process({0x00, 0xB0, 0x02, 0x00, 0x80});
    // In T=0 style the card sends no data but names the right length, 58, and the read is repeated
    // with it. In T=1 style the 88 bytes come at once, with 6282 as a warning that the file ended
    // early.
    if (GetParam() == AnswerStyle::T0) {
        EXPECT_EQ(BytesToHex(last), "6C58");
        const Bytes exact = card_->Process({0x00, 0xB0, 0x02, 0x00, 0x58});
        read.insert(read.end(), exact.begin(), exact.end() - 2);
    } else {
        EXPECT_EQ(BytesToHex({last[last.size() - 2], last.back()}), "6282");
        read.insert(read.end(), last.begin(), last.end() - 2);
    }
    EXPECT_EQ(read, content_);
    // 0x258 is 600, the first offset behind the file, where not even one byte can be read.
    EXPECT_EQ(Send("00 B0 02 58 01"), "6B00");
    EXPECT_EQ(Send("00 B0 80 00 01"), "6A86");
}

TEST_P(CardFiles, SelectAsksForTheFileSize) {
    const std::string answer = Send("00 A4 02 04 02 C0 00");
    if (GetParam() == AnswerStyle::T0) {
        // 0D is 13 bytes: 62, its length 0B and 11 bytes of content. In it, object 80 holds the
        // size, 0258 for 600 bytes, and object 83 the file identifier C000.
        ASSERT_EQ(answer, "610D");
        EXPECT_EQ(Send("00 C0 00 00 0D"), "620B800202588201018302C0009000");
    } else {
        EXPECT_EQ(answer, "620B800202588201018302C0009000");
    }
}

INSTANTIATE_TEST_SUITE_P(Styles, CardFiles, ::testing::Values(AnswerStyle::T0, AnswerStyle::T1));

// PIN digits travel as plain ASCII, so for these three instructions the text stops after Lc and
// gives only the number of bytes that follow. Without a data field there is nothing to hide, and
// the whole command is shown.
TEST(DescribeCommand, HidesTheDataOfCommandsThatCarryPins) {
    EXPECT_EQ(DescribeCommand(*ParseHex("00 20 00 11 04 31 32 33 34")), "0020001104 <4 bytes hidden>");
    EXPECT_EQ(DescribeCommand(*ParseHex("00 24 01 82 04 01 31 01 32")), "0024018204 <4 bytes hidden>");
    EXPECT_EQ(DescribeCommand(*ParseHex("00 2C 00 11 04 01 31 01 32")), "002C001104 <4 bytes hidden>");
    EXPECT_EQ(DescribeCommand(*ParseHex("00 20 00 11")), "00200011");
    EXPECT_EQ(DescribeCommand(*ParseHex("00 C0 00 00 14")), "00C0000014");
}

} // namespace
} // namespace kalvo::sim
