// The PIN status query against scripted card answers: every path, and the tag search.
#include "fake_pcsc.h"
#include "pin_status.h"

#include <gtest/gtest.h>
#include <memory>

using namespace kalvo;

namespace {

constexpr const char* kReader = "Fake Reader 00 00";
// The 0C after the two parameter bytes is the length of the AID, twelve bytes from A0 to the last
// 00. This AID and the one below differ only in the sixth byte, 40 here and 0E there, so a mix-up
// of versions shows as an unexpected command.
constexpr const char* kSelect6 = "00 A4 04 0C 0C A0 00 00 00 18 40 00 00 01 63 42 00";
constexpr const char* kSelectOther = "00 A4 04 0C 0C A0 00 00 00 18 0E 00 00 01 63 42 00";

// Builds the GET DATA command for one key reference. The reference must be exactly one byte as two
// hex digits, because the lengths around it are fixed: 10 counts the sixteen bytes of command
// data, 0E the fourteen after it, and 01 the reference itself. Letters must be upper case to match
// the script text of the other steps.
std::string GetData(const std::string& keyRef) {
    return "00 CB 00 FF 10 A0 0E 83 01 " + keyRef + " 8C 80 DF 21 80 DF 27 80 DF 28 80";
}

// One scripted exchange, handed field by field to ExpectApdu. The last two bytes of a response are
// the status word, so "90 00" alone is success without data.
struct Step {
    std::string command;
    std::string response;
    // Return code of the transmit call itself, as opposed to the card's status word. The cases
    // that set it to an error leave the response empty, since no answer came back.
    LONG result = 0;
    // Takes the card out once this answer has been delivered, so the next command meets an empty
    // reader.
    bool removeAfter = false;
};

// One query with the exchange it should cause. The steps are both script and expectation: a
// command that differs from them, or one left over at the end, fails the test.
struct QueryCase {
    const char* name;
    std::string version;
    std::string keyRef;
    std::vector<Step> steps;
    // When false, the two fields below are not looked at: the test then expects "0" for the tries
    // and an untouched state, so failing cases leave them out.
    bool ok;
    std::string tries = {};
    std::string state = {}; // expected state; "keep" is the value held before the call
};

class PinQuery : public testing::TestWithParam<QueryCase> {
protected:
    // A fatal failure here keeps the test body from running, so the body can use the reader
    // without checking that it was made. The call log is cleared last, which lets the tests count
    // only what the query itself does.
    void SetUp() override {
        fakepcsc::Reset();
        fakepcsc::AddReader(kReader);
        fakepcsc::InsertCard(kReader, "3B7F96000080318065B085040120F20002829000");
        ASSERT_TRUE(raw.Initialize());
        reader = std::make_unique<TPCSCReader>(kReader, raw);
        fakepcsc::ClearCalls();
    }
    // Declared before the reader, which is built from it: members are destroyed in reverse order,
    // so the reader goes first.
    TPCSCRaw raw{FAKE_PCSC_PATH};
    std::unique_ptr<TPCSCReader> reader;
};

} // namespace

// Runs one query and checks the result together with the clean-up. Whether the record was read,
// refused or cut off, there must be one transaction begun and ended, one disconnect and no
// connection left open.
TEST_P(PinQuery, EndsTheTransactionAndDisconnectsOnEveryPath) {
    const auto& c = GetParam();
    for (const auto& s : c.steps)
        fakepcsc::ExpectApdu(kReader, s.command, s.response, s.result, s.removeAfter);
    // Both start with values no card answer could give. A failed query has to replace the tries
    // with "0" but leave the state alone, so each output needs its own marker.
    std::string tries = "x";
    std::string state = "keep";
    EXPECT_EQ(ReadPinStatus(*reader, c.version, c.keyRef, tries, state), c.ok);
    EXPECT_EQ(tries, c.ok ? c.tries : "0");
    EXPECT_EQ(state, c.ok ? c.state : "keep");
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(fakepcsc::Unexpected().empty()) << fakepcsc::Unexpected().front();
    EXPECT_EQ(fakepcsc::PendingApdus(kReader), 0u) << "a command that should have been sent was not";
    ASSERT_EQ(fakepcsc::CallsOf("SCardBeginTransaction").size(), 1u);
    ASSERT_EQ(fakepcsc::CallsOf("SCardEndTransaction").size(), 1u);
    // ASSERT stops the test here if no disconnect was recorded, because the next line indexes the
    // first one.
    ASSERT_EQ(fakepcsc::CallsOf("SCardDisconnect").size(), 1u);
    EXPECT_EQ(fakepcsc::CallsOf("SCardDisconnect")[0].a, pcsc::kLeaveCard);
    EXPECT_EQ(fakepcsc::CallsOf("SCardConnect")[0].a, pcsc::kShareShared);
    EXPECT_EQ(fakepcsc::OpenConnections(), 0u);
    EXPECT_FALSE(reader->Connected());
}

// A good record is read from DF 21: in "DF 21 03 0A 00 01" the length is 3, the first value byte
// 0A gives the tries and the third, 01, the state. A shorter value therefore fails. The search
// runs over hex digits, not bytes: "0D F2 10 30 30 40 50" holds DF21 from its second digit, then
// length 03 and value 030405, hence tries 03 and state 05. Without the final 50 only five of the
// six digits remain, and the query fails. The case names become test names, so they must be unique
// and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Paths, PinQuery,
    testing::Values(
        QueryCase{"Version6",
                  "6",
                  "11",
                  {{kSelect6, "90 00"},
                   {GetData("11"), "61 0A"},
                   {"00 C0 00 00 0A", "DF 21 04 03 05 00 0A DF 27 01 08 90 00"}},
                  true,
                  "03",
                  "00"},
        QueryCase{"OtherVersionUsesTheOlderAid",
                  "2",
                  "84",
                  {{kSelectOther, "90 00"},
                   {GetData("84"), "61 06"},
                   {"00 C0 00 00 06", "DF 21 03 0A 00 01 90 00"}},
                  true,
                  "0A",
                  "01"},
        QueryCase{"EmptyVersionUsesTheOlderAid",
                  "",
                  "11",
                  {{kSelectOther, "90 00"},
                   {GetData("11"), "61 06"},
                   {"00 C0 00 00 06", "DF 21 03 05 00 02 90 00"}},
                  true,
                  "05",
                  "02"},
        QueryCase{
            "GetResponse9001CountsAsSuccess",
            "6",
            "81",
            {{kSelect6, "90 00"}, {GetData("81"), "61 07"}, {"00 C0 00 00 07", "DF 21 03 0A 00 02 90 01"}},
            true,
            "0A",
            "02"},
        QueryCase{
            "TagStraddlingTwoBytes",
            "6",
            "11",
            {{kSelect6, "90 00"}, {GetData("11"), "61 07"}, {"00 C0 00 00 07", "0D F2 10 30 30 40 50 90 00"}},
            true,
            "03",
            "05"},
        QueryCase{
            "LowerCaseKeyReferenceIsSentAsByte",
            "6",
            "8a",
            {{kSelect6, "90 00"}, {GetData("8A"), "61 06"}, {"00 C0 00 00 06", "DF 21 03 01 00 00 90 00"}},
            true,
            "01",
            "00"},
        // T=1 cards, and readers that fetch a T=0 card's answer themselves, return the record with 9000.
        QueryCase{"RecordAtOnceWith9000",
                  "6",
                  "11",
                  {{kSelect6, "90 00"}, {GetData("11"), "DF 21 04 03 03 00 00 DF 27 01 08 90 00"}},
                  true,
                  "03",
                  "00"},
        QueryCase{"RecordAtOnceOnAnOlderVersion",
                  "2",
                  "83",
                  {{kSelectOther, "90 00"}, {GetData("83"), "DF 21 03 0A 00 01 90 00"}},
                  true,
                  "0A",
                  "01"},
        QueryCase{"RecordAtOnceWithoutDF21",
                  "6",
                  "11",
                  {{kSelect6, "90 00"}, {GetData("11"), "DF 27 01 08 90 00"}},
                  false},
        QueryCase{"RecordAtOnceCutBeforeTheStateByte",
                  "6",
                  "82",
                  {{kSelect6, "90 00"}, {GetData("82"), "DF 21 02 03 05 90 00"}},
                  false},
        QueryCase{"NothingAtOnceWith9000", "6", "11", {{kSelect6, "90 00"}, {GetData("11"), "90 00"}}, false},
        // Only 9000 brings the record: a warning such as 6282 (end of data reached) or 9001 does not.
        QueryCase{"RecordAtOnceWithAWarning",
                  "6",
                  "11",
                  {{kSelect6, "90 00"}, {GetData("11"), "DF 21 03 03 00 00 62 82"}},
                  false},
        QueryCase{"RecordAtOnceWith9001",
                  "6",
                  "11",
                  {{kSelect6, "90 00"}, {GetData("11"), "DF 21 03 03 00 00 90 01"}},
                  false},
        QueryCase{"GetDataRefused", "6", "11", {{kSelect6, "90 00"}, {GetData("11"), "6A 88"}}, false},
        QueryCase{"GetDataTransmitError",
                  "6",
                  "11",
                  {{kSelect6, "90 00"}, {GetData("11"), "", static_cast<LONG>(pcsc::kNotTransacted)}},
                  false},
        QueryCase{"SelectNotFoundSendsNoGetData", "6", "11", {{kSelect6, "6A 82"}}, false},
        QueryCase{"SelectTransmitError",
                  "6",
                  "11",
                  {{kSelect6, "", static_cast<LONG>(pcsc::kNotTransacted)}},
                  false},
        QueryCase{"GetResponseNot90",
                  "6",
                  "11",
                  {{kSelect6, "90 00"}, {GetData("11"), "61 06"}, {"00 C0 00 00 06", "6C 08"}},
                  false},
        QueryCase{"NoDF21",
                  "6",
                  "11",
                  {{kSelect6, "90 00"}, {GetData("11"), "61 04"}, {"00 C0 00 00 04", "DF 27 01 08 90 00"}},
                  false},
        QueryCase{"TooShortForALength",
                  "6",
                  "11",
                  {{kSelect6, "90 00"}, {GetData("11"), "61 02"}, {"00 C0 00 00 02", "DF 21 90 00"}},
                  false},
        QueryCase{"EmptyResponseData",
                  "6",
                  "11",
                  {{kSelect6, "90 00"}, {GetData("11"), "61 00"}, {"00 C0 00 00 00", "90 00"}},
                  false},
        QueryCase{"TwoByteValueHasNoStateByte",
                  "6",
                  "82",
                  {{kSelect6, "90 00"}, {GetData("82"), "61 05"}, {"00 C0 00 00 05", "DF 21 02 03 05 90 00"}},
                  false},
        QueryCase{"ValueCutBeforeTheStateByteByTheEnd",
                  "6",
                  "82",
                  {{kSelect6, "90 00"}, {GetData("82"), "61 05"}, {"00 C0 00 00 05", "DF 21 04 03 05 90 00"}},
                  false},
        QueryCase{
            "StraddlingTagWithAnOddCut",
            "6",
            "82",
            {{kSelect6, "90 00"}, {GetData("82"), "61 05"}, {"00 C0 00 00 05", "0D F2 10 30 30 40 90 00"}},
            false},
        QueryCase{"ZeroLengthValueHasNoTries",
                  "6",
                  "11",
                  {{kSelect6, "90 00"}, {GetData("11"), "61 03"}, {"00 C0 00 00 03", "DF 21 00 90 00"}},
                  false},
        QueryCase{"CardPulledBeforeGetResponse",
                  "6",
                  "11",
                  {{kSelect6, "90 00"}, {GetData("11"), "61 06", 0, true}},
                  false}),
    [](const auto& p) { return std::string(p.param.name); });

// Stands outside the fixture because it needs a reader without a card. The failure comes before
// any transaction, yet the outputs must follow the same rule as a later failure: tries "0", state
// kept. With no connection made there is nothing to disconnect either.
TEST(PinQueryConnect, CardGoneAtConnectSendsNothing) {
    fakepcsc::Reset();
    fakepcsc::AddReader(kReader);
    TPCSCRaw raw{FAKE_PCSC_PATH};
    ASSERT_TRUE(raw.Initialize());
    TPCSCReader reader(kReader, raw);
    fakepcsc::ClearCalls();
    std::string tries = "x";
    std::string state = "keep";
    EXPECT_FALSE(ReadPinStatus(reader, "6", "11", tries, state));
    EXPECT_EQ(tries, "0");
    EXPECT_EQ(state, "keep");
    EXPECT_TRUE(fakepcsc::CallsOf("SCardBeginTransaction").empty());
    EXPECT_TRUE(fakepcsc::CallsOf("SCardTransmit").empty());
    EXPECT_TRUE(fakepcsc::CallsOf("SCardDisconnect").empty());
}

// The log is not cleared after the caller's own Connect, so a count of one means the query opened
// no second connection. The query closes the one it was given even though the SELECT is refused,
// so a caller has to connect again afterwards.
TEST(PinQueryConnect, AnExistingConnectionIsReusedAndClosed) {
    fakepcsc::Reset();
    fakepcsc::AddReader(kReader);
    fakepcsc::InsertCard(kReader, "3B88800100000211778191007D");
    TPCSCRaw raw{FAKE_PCSC_PATH};
    ASSERT_TRUE(raw.Initialize());
    TPCSCReader reader(kReader, raw);
    ASSERT_EQ(reader.Connect(pcsc::kShareShared), 0u);
    fakepcsc::ExpectApdu(kReader, kSelect6, "6A 82");
    std::string tries = {};
    std::string state;
    EXPECT_FALSE(ReadPinStatus(reader, "6", "11", tries, state));
    EXPECT_EQ(fakepcsc::CallsOf("SCardConnect").size(), 1u);
    EXPECT_FALSE(reader.Connected());
}

// A missing tag is nullopt and a tag with length zero is an empty string; the two must stay
// distinct here.
struct TagCase {
    const char* text;
    const char* tag;
    std::optional<std::string> value;
};

class TagSearch : public testing::TestWithParam<TagCase> {};

// Checks both lookups on the same input. GetTagValue turns a missing tag into "", so "DF2100" and
// a bare "DF21" look alike through it, and only FindTagValue tells them apart.
TEST_P(TagSearch, FindsTheFirstOccurrence) {
    const auto& c = GetParam();
    EXPECT_EQ(FindTagValue(c.text, c.tag), c.value);
    EXPECT_EQ(GetTagValue(c.text, c.tag), c.value.value_or(""));
}

// The length is two hex digits and counts bytes, so 04 takes eight digits. If the text ends
// sooner, what is left is returned: "DF21FF01" asks for 255 bytes and gives "01", and "0DF2102030"
// gives the odd "030". An incomplete length ("DF210"), one that is not hex ("ZZ") and an empty tag
// all count as not found.
INSTANTIATE_TEST_SUITE_P(
    Cases, TagSearch,
    testing::Values(TagCase{"DF21040305000A", "DF21", std::string("0305000A")},
                    TagCase{"8C01FFDF2102AABBDF2701", "DF21", std::string("AABB")},
                    TagCase{"DF2105AABB", "DF21", std::string("AABB")}, // text ends sooner
                    TagCase{"0DF2102030", "DF21", std::string("030")},
                    TagCase{"DF2100", "DF21", std::string("")}, TagCase{"DF21", "DF21", std::nullopt},
                    TagCase{"DF210", "DF21", std::nullopt}, TagCase{"DF21ZZ0102", "DF21", std::nullopt},
                    TagCase{"df210101", "DF21", std::nullopt}, // the search is case-sensitive
                    TagCase{"", "DF21", std::nullopt}, TagCase{"0102", "", std::nullopt},
                    TagCase{"DF21FF01", "DF21", std::string("01")}));
