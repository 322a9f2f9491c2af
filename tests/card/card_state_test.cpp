// Card recognition over the known-card table, the card-state reset, and the PIN states read from scripted
// cards.
#include "card_state.h"
#include "fake_pcsc.h"

#include <gtest/gtest.h>
#include <memory>

using namespace kalvo;

namespace {

// ---- recognition ----

struct AtrRow {
    // Counts from 1, as FindATR does, because 0 is its answer for an ATR the table lacks. Row 7 is
    // therefore KnownATRs[6].
    int row;
    bool accepted;
    // Compared for accepted rows; a rejected row leaves it and refs empty, and the test then looks
    // for the old values instead.
    std::string version;
    std::array<std::string, 4> refs;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of AtrRow. Without
// it a failure would show the parameter as raw bytes.
void PrintTo(const AtrRow& r, std::ostream* os) {
    *os << "row " << r.row;
}

class KnownAtr : public testing::TestWithParam<AtrRow> {};

// Key references by position: PIN, PUK, SPIN, TPIN. The two sets overlap, so a reference means
// nothing without the card's version: "82" is the SPIN on version 6 and the PUK on versions 2 and
// 3.
const std::array<std::string, 4> kRefs6{"11", "81", "82", "83"};
const std::array<std::string, 4> kRefsOther{"11", "82", "83", "84"};

} // namespace

TEST_P(KnownAtr, OnlyHealthProfessionalRowsAreAccepted) {
    const AtrRow& c = GetParam();
    // The row must be 1 or more: 0 would become a huge index after the cast.
    const std::string atr(KnownATRs[static_cast<std::size_t>(c.row - 1)].ATR);
    // Also keeps the table free of duplicates, since one ATR text can give only one row number.
    EXPECT_EQ(FindATR(atr), c.row);
    EXPECT_EQ(IsHpcATR(atr), c.accepted);

    // Filled with values no row produces, so that a refused card that clears or half updates the
    // context is told apart from one that leaves it alone.
    TCardContext card;
    card.CardVersion = "prev";
    card.PinKeyRefs = {"a", "b", "c", "d"};
    card.CurrentReaderName = "Old Reader";
    EXPECT_EQ(card.RecognizeCard("Reader 1", atr), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(card.CurrentReaderName, "Reader 1");
        EXPECT_EQ(card.CardVersion, c.version);
        EXPECT_EQ(card.PinKeyRefs, c.refs);
    } else {
        EXPECT_EQ(card.CurrentReaderName, "Old Reader") << "another kind of card changes nothing";
        EXPECT_EQ(card.CardVersion, "prev");
        EXPECT_EQ(card.PinKeyRefs[1], "b");
    }
    // The table holds upper-case text only: the same ATR in lower case is nobody's.
    std::string lower = atr;
    // The cast to unsigned char is needed because std::tolower is undefined for a negative char.
    // The check below relies on each ATR holding at least one letter; an all-digit text would come
    // out unchanged and be found.
    for (char& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(FindATR(lower), 0);
    EXPECT_FALSE(card.RecognizeCard("Reader 2", lower));
}

// One entry for each table row, with 4, 5, 7, 9 and 10 as the accepted ones. The list is written
// by hand, so a row added to KnownATRs needs its own entry here. The lambda names the tests Row1,
// Row2 and so on, and those names must stay unique.
INSTANTIATE_TEST_SUITE_P(
    Table, KnownAtr,
    testing::Values(AtrRow{1, false, "", {}}, AtrRow{2, false, "", {}}, AtrRow{3, false, "", {}},
                    AtrRow{4, true, "2", kRefsOther}, AtrRow{5, true, "3", kRefsOther},
                    AtrRow{6, false, "", {}}, AtrRow{7, true, "6", kRefs6}, AtrRow{8, false, "", {}},
                    AtrRow{9, true, "6", kRefs6}, AtrRow{10, true, "6", kRefs6}, AtrRow{11, false, "", {}},
                    AtrRow{12, false, "", {}}, AtrRow{13, false, "", {}}, AtrRow{14, false, "", {}},
                    AtrRow{15, false, "", {}}),
    [](const testing::TestParamInfo<AtrRow>& i) { return "Row" + std::to_string(i.param.row); });

TEST(KnownCardTable, OneLookupGivesEachRowAndTheApplicationOfItsVersion) {
    for (std::size_t i = 0; i < KnownATRs.size(); ++i) {
        // Compares addresses: the lookup hands out the table's own entry, not a copy.
        EXPECT_EQ(FindKnownCard(KnownATRs[i].ATR), &KnownATRs[i]);
        EXPECT_EQ(FindATR(KnownATRs[i].ATR), static_cast<int>(i) + 1);
    }
    // Only the last digit is lower case here, and that is enough to miss the row.
    EXPECT_EQ(FindKnownCard("3B88800100000211778191007d"), nullptr);
    struct VersionCase {
        const char* version;
        const char* aid;
    };
    // Version 6 alone has its own application. Everything else gets the other one, including the
    // empty version of a context that has seen no card and the unlisted version "4".
    for (const VersionCase& c : {VersionCase{"6", "A0 00 00 00 18 40 00 00 01 63 42 00"},
                                 VersionCase{"2", "A0 00 00 00 18 0E 00 00 01 63 42 00"},
                                 VersionCase{"3", "A0 00 00 00 18 0E 00 00 01 63 42 00"},
                                 VersionCase{"", "A0 00 00 00 18 0E 00 00 01 63 42 00"},
                                 VersionCase{"4", "A0 00 00 00 18 0E 00 00 01 63 42 00"}})
        EXPECT_EQ(HpcApplicationOf(c.version).AID, c.aid) << "version \"" << c.version << '"';
}

TEST(CardRecognition, UnknownAndEmptyAtrsFindNoRow) {
    EXPECT_EQ(FindATR(""), 0);
    EXPECT_EQ(FindATR("3B2B0000640E3E02F031800E900"), 0) << "a prefix of a row is not that row";
    // The same row with one more byte at its end: the match covers the whole text in both
    // directions.
    EXPECT_EQ(FindATR("3B2B0000640E3E02F031800E900000"), 0);
    EXPECT_FALSE(IsHpcATR(""));
}

// Goes from a version-6 card to a version-2 card in another reader, without a removal between
// them. Reader name, version and key references must change together, or the next read would
// address the wrong keys.
TEST(CardRecognition, ALaterCardReplacesTheCurrentOneWhateverItsReader) {
    TCardContext card;
    ASSERT_TRUE(card.RecognizeCard("A", "3B88800100000211778191007D"));
    ASSERT_TRUE(card.RecognizeCard("B", "3B2B0000640E3E02F031800E9000"));
    EXPECT_EQ(card.CurrentReaderName, "B");
    EXPECT_EQ(card.CardVersion, "2");
    EXPECT_EQ(card.PinKeyRefs, kRefsOther);
}

TEST(CardState, StartsEmptyAndResetGivesTheResetValues) {
    TCardContext card;
    EXPECT_EQ(card.SCKDP, tSCKDP{});
    // Zero is also the code of a usable PIN, so a fresh context differs from one after a reset,
    // where 9 stands for a state not read.
    EXPECT_EQ(card.SCKDP.StatusPIN, 0) << "at program start every field is zero";
    EXPECT_TRUE(card.CurrentReaderName.empty());
    EXPECT_TRUE(card.CardVersion.empty());

    const tSCKDP r = tSCKDP::AfterReset();
    EXPECT_EQ(r.PINTryLimit, 99);
    EXPECT_EQ(r.PINUnblockingCounter, "99");
    EXPECT_EQ(r.PINUnblockingPinReference, "99");
    EXPECT_EQ(r.PINLength, "99");
    EXPECT_EQ(r.PINStatus, 9);
    EXPECT_EQ(r.StatusPIN, 9);
    EXPECT_EQ(r.StatusPUK, 9);
    EXPECT_EQ(r.StatusSPIN, 9);
    EXPECT_EQ(r.StatusTPIN, 9);
    EXPECT_TRUE(r.ORVASt.empty());
    EXPECT_EQ(r.VOd, 0.0);
    EXPECT_EQ(r.Status, 0);
}

// The values set below differ from the reset ones, so a reset caused by the wrong reader name
// would show.
TEST(CardState, OnlyTheCurrentReadersRemovalResetsTheCard) {
    TCardContext card;
    ASSERT_TRUE(card.RecognizeCard("Reader A", "3B88800100000211778191007D"));
    card.SCKDP.StatusPIN = 0;
    card.SCKDP.Ime1 = "Ana";

    EXPECT_FALSE(card.ResetCardState("Reader B"));
    EXPECT_FALSE(card.ResetCardState("reader a")) << "reader names compare exactly";
    EXPECT_EQ(card.CurrentReaderName, "Reader A");
    EXPECT_EQ(card.SCKDP.Ime1, "Ana");

    EXPECT_TRUE(card.ResetCardState("Reader A"));
    EXPECT_EQ(card.SCKDP, tSCKDP::AfterReset());
    EXPECT_TRUE(card.CurrentReaderName.empty());
    EXPECT_EQ(card.CardVersion, "6") << "version and key references stay until another card is accepted";
    EXPECT_EQ(card.PinKeyRefs, kRefs6);
    // The first reset emptied CurrentReaderName, so the name no longer matches and the caller is
    // not told twice.
    EXPECT_FALSE(card.ResetCardState("Reader A")) << "a second removal is no news";
}

// An operation is offered only while the secret it presents has a try left: unblocking needs the PUK,
// activating the TPIN, verifying the secret itself.
TEST(AllowedOperationsTable, FollowsTheFourCodes) {
    struct Row {
        std::int32_t pin, puk, spin, tpin;
        TAllowedOperations expected; // unblock PIN, change PIN, activate SPIN, change SPIN, verify PIN, SPIN
    };
    const Row rows[] = {
        {0, 0, 0, 0, {false, true, false, true, true, true}},
        {1, 0, 0, 0, {true, false, false, true, false, true}},
        {1, 1, 0, 0, {false, false, false, true, false, true}}, // the PUK used up: no unblocking left
        {1, 9, 0, 0, {true, false, false, true, false, true}},  // the PUK not read: not known to be locked
        {9, 9, 9, 9, {false, false, false, false, true, true}},
        {0, 0, 2, 2, {false, true, true, false, true, true}},
        {0, 0, 2, 1, {false, true, false, false, true, true}}, // the TPIN used up: no activation left
        {1, 1, 1, 1, {false, false, false, false, false, false}},
    };
    for (const Row& r : rows) {
        tSCKDP s = tSCKDP::AfterReset();
        s.StatusPIN = r.pin;
        s.StatusPUK = r.puk;
        s.StatusSPIN = r.spin;
        s.StatusTPIN = r.tpin;
        EXPECT_EQ(AllowedOperations(s), r.expected) << r.pin << r.puk << r.spin << r.tpin;
    }
}

// ---- PIN states read from a scripted card ----

namespace {

constexpr const char* kReaderA = "Fake Reader 00 00";
constexpr const char* kReaderB = "Fake Reader 00 01";
constexpr const char* kAtrV3 = "3B3B940000640E3E02F031800E9000";
constexpr const char* kAtrV6 = "3B88800100000211778191007D";
// The two SELECT commands differ in one byte of the application identifier, 40 against 0E. The
// second 0C is its length, 12 bytes.
constexpr const char* kSelect6 = "00 A4 04 0C 0C A0 00 00 00 18 40 00 00 01 63 42 00";
constexpr const char* kSelectOther = "00 A4 04 0C 0C A0 00 00 00 18 0E 00 00 01 63 42 00";

// One record as the card gives it: tries and state inside DF21, read by SELECT, GET DATA (61xx), GET
// RESPONSE.
struct Record {
    // Hexadecimal, while the window's line is decimal: "0A" is shown as 10.
    std::string tries;        // two hex digits, or "fail" for a card that refuses the read
    std::string state = "00"; // "none": a DF21 value cut after the tries and the next byte
};

// Queues the exchange for one record; calls must follow the order in which the records are read.
// The lengths inside GET DATA are fixed, so keyRef has to be exactly one byte in two digits.
void ScriptRead(const std::string& reader, const std::string& version, const std::string& keyRef,
                const Record& rec) {
    fakepcsc::ExpectApdu(reader, version == "6" ? kSelect6 : kSelectOther, "90 00");
    const std::string getData = "00 CB 00 FF 10 A0 0E 83 01 " + keyRef + " 8C 80 DF 21 80 DF 27 80 DF 28 80";
    // The refusal ends the exchange, so no GET RESPONSE is queued. One left over would stay
    // pending and put the following records out of step.
    if (rec.tries == "fail") {
        fakepcsc::ExpectApdu(reader, getData, "6A 88");
        return;
    }
    if (rec.state == "none") {
        // The answer is DF 21 02, the tries and one more byte: five bytes, hence 61 05 here and 05
        // in GET RESPONSE. The full record below has a four-byte value and so seven, with the
        // state as the third byte of the value.
        fakepcsc::ExpectApdu(reader, getData, "61 05");
        fakepcsc::ExpectApdu(reader, "00 C0 00 00 05", "DF 21 02 " + rec.tries + " 00 90 00");
        return;
    }
    fakepcsc::ExpectApdu(reader, getData, "61 07");
    fakepcsc::ExpectApdu(reader, "00 C0 00 00 07",
                         "DF 21 04 " + rec.tries + " 00 " + rec.state + " 00 90 00");
}

struct StateCase {
    const char* name;
    const char* atr;
    std::array<Record, 4> records; // PIN, PUK, SPIN, TPIN
    // No value where the read failed; such a secret has no line at all rather than an empty one.
    std::array<std::optional<TPinLines>, 4> lines;
    // 0 is usable, activated or used; 1 blocked; 2 not activated or not used; 9 not read.
    std::array<std::int32_t, 4> codes;
    TAllowedOperations allowed;
};

TPinLines L(const char* tries, std::string_view status) {
    return TPinLines{tries, std::string(status)};
}

void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.name;
}

// Serves both TEST_P and TEST_F tests. The TEST_F ones have no parameter and must not call
// GetParam().
class PinStates : public testing::TestWithParam<StateCase> {
protected:
    void SetUp() override {
        // The fake's readers and scripts are shared by the whole program, so what an earlier test
        // left is cleared before the library is initialized.
        fakepcsc::Reset();
        ASSERT_TRUE(raw.Initialize());
    }
    // The card goes in before the single CheckCardState, so that this one poll already sees it. An
    // empty atr gives a reader without a card.
    std::unique_ptr<TPCSCReader> Reader(const std::string& name, const std::string& atr) {
        fakepcsc::AddReader(name);
        if (!atr.empty())
            fakepcsc::InsertCard(name, atr);
        auto r = std::make_unique<TPCSCReader>(name, raw);
        r->CheckCardState();
        return r;
    }
    TPCSCRaw raw{FAKE_PCSC_PATH};
};

} // namespace

TEST_P(PinStates, LinesCodesAndOperationsFollowTheRecords) {
    const StateCase& c = GetParam();
    auto reader = Reader(kReaderA, c.atr);
    TCardContext card;
    // Has to come before the scripting, which takes the version and key references that
    // recognition stores in the card.
    ASSERT_TRUE(card.RecognizeCard(kReaderA, c.atr));
    for (int i = 0; i < 4; ++i)
        ScriptRead(kReaderA, card.CardVersion, card.PinKeyRefs[static_cast<std::size_t>(i)],
                   c.records[static_cast<std::size_t>(i)]);

    TPCSCReader* readers[] = {reader.get()};
    const TPinStates states = card.ReadPinStates(readers);
    // The message is evaluated only on failure, so front() is not called on an empty list.
    // Together with the pending count below, this shows that the card got exactly the scripted
    // commands.
    EXPECT_TRUE(fakepcsc::Unexpected().empty()) << fakepcsc::Unexpected().front();
    EXPECT_EQ(fakepcsc::PendingApdus(kReaderA), 0u)
        << "the four records are read in order PIN, PUK, SPIN, TPIN";
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(states.Lines[i], c.lines[i]) << kSecretNames[i];
    EXPECT_EQ(card.SCKDP.StatusPIN, c.codes[0]);
    EXPECT_EQ(card.SCKDP.StatusPUK, c.codes[1]);
    EXPECT_EQ(card.SCKDP.StatusSPIN, c.codes[2]);
    EXPECT_EQ(card.SCKDP.StatusTPIN, c.codes[3]);
    EXPECT_EQ(states.Allowed, c.allowed);
    // The operations worked out again from the stored codes must agree with those the read
    // returned.
    EXPECT_EQ(card.Allowed(), c.allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PinStates,
    testing::Values(
        StateCase{"NewCardVersion3",
                  kAtrV3,
                  {Record{"03"}, Record{"0A"}, Record{"03", "01"}, Record{"03", "00"}},
                  {L("Preostali poizkusi: 3", kStatusOK), L("Preostali poizkusi: 10", kStatusOK),
                   L("Preostali poizkusi: 3", kStatusNotActivated),
                   L("Preostali poizkusi: 3", kStatusNotUsed)},
                  {0, 0, 2, 2},
                  {false, true, true, false, true, true}},
        StateCase{"BlockedPinAllowsUnblockNotChangeNorVerify",
                  kAtrV6,
                  {Record{"00"}, Record{"0A"}, Record{"03", "00"}, Record{"03"}},
                  {L("Preostali poizkusi: 0", kStatusBlocked), L("Preostali poizkusi: 10", kStatusOK),
                   L("Preostali poizkusi: 3", kStatusActivated), L("Preostali poizkusi: 3", kStatusUsed)},
                  {1, 0, 0, 0},
                  {true, false, false, true, false, true}},
        StateCase{"PukUsedUpLeavesNoUnblock",
                  kAtrV6,
                  {Record{"00"}, Record{"00"}, Record{"03", "00"}, Record{"03"}},
                  {L("Preostali poizkusi: 0", kStatusBlocked), L("Preostali poizkusi: 0", kStatusBlocked),
                   L("Preostali poizkusi: 3", kStatusActivated), L("Preostali poizkusi: 3", kStatusUsed)},
                  {1, 1, 0, 0},
                  {false, false, false, true, false, true}},
        StateCase{"TpinUsedUpBeforeActivationIsLocked",
                  kAtrV6,
                  {Record{"03"}, Record{"0A"}, Record{"03", "01"}, Record{"00"}},
                  {L("Preostali poizkusi: 3", kStatusOK), L("Preostali poizkusi: 10", kStatusOK),
                   L("Preostali poizkusi: 3", kStatusNotActivated),
                   L("Preostali poizkusi: 0", kStatusBlocked)},
                  {0, 0, 2, 1},
                  {false, true, false, false, true, true}},
        StateCase{"SpinNotActivatedWithNoTriesIsNotBlocked",
                  kAtrV6,
                  {Record{"03"}, Record{"0A"}, Record{"00", "01"}, Record{"03"}},
                  {L("Preostali poizkusi: 3", kStatusOK), L("Preostali poizkusi: 10", kStatusOK),
                   L("Preostali poizkusi: 0", kStatusNotActivated),
                   L("Preostali poizkusi: 3", kStatusNotUsed)},
                  {0, 0, 2, 2},
                  {false, true, true, false, true, true}},
        StateCase{"ActivatedSpinBlockedAndTpinUsedUp",
                  kAtrV6,
                  {Record{"03"}, Record{"0A"}, Record{"00", "00"}, Record{"00", "05"}},
                  {L("Preostali poizkusi: 3", kStatusOK), L("Preostali poizkusi: 10", kStatusOK),
                   L("Preostali poizkusi: 0", kStatusBlocked), L("Preostali poizkusi: 0", kStatusBlocked)},
                  {0, 0, 1, 1},
                  {false, true, false, false, true, false}},
        StateCase{"FailedSpinReadLeavesTpinUnusedAndActivationAllowed",
                  kAtrV6,
                  {Record{"03"}, Record{"fail"}, Record{"fail"}, Record{"02", "00"}},
                  {L("Preostali poizkusi: 3", kStatusOK), std::nullopt, std::nullopt,
                   L("Preostali poizkusi: 2", kStatusNotUsed)},
                  {0, 9, 9, 2},
                  {false, true, true, false, true, true}},
        StateCase{"SpinRecordWithoutItsStateByteIsAFailedRead",
                  kAtrV6,
                  {Record{"03"}, Record{"0A"}, Record{"03", "none"}, Record{"03"}},
                  {L("Preostali poizkusi: 3", kStatusOK), L("Preostali poizkusi: 10", kStatusOK),
                   std::nullopt, L("Preostali poizkusi: 3", kStatusNotUsed)},
                  {0, 0, 9, 2},
                  {false, true, true, false, true, true}},
        StateCase{"NothingReadable",
                  kAtrV3,
                  {Record{"fail"}, Record{"fail"}, Record{"fail"}, Record{"fail"}},
                  {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                  {9, 9, 9, 9},
                  {false, false, false, false, true, true}}),
    [](const testing::TestParamInfo<StateCase>& i) { return std::string(i.param.name); });

// A PIN operation's message gives the tries of the refused secret as the window's tries line shows them.
TEST(TriesLeftTest, TakesTheNumberOfTheTriesLine) {
    // Zero tries is a real answer and differs from no value, which is kept for lines that do not
    // end in a plain number after the expected words.
    EXPECT_EQ(TriesLeft(TPinLines{"Preostali poizkusi: 10", std::string(kStatusOK)}), 10);
    EXPECT_EQ(TriesLeft(TPinLines{"Preostali poizkusi: 0", std::string(kStatusBlocked)}), 0);
    for (const char* line : {"", "Preostali poizkusi: ", "Preostali poizkusi: 3a", "Poizkusi: 3"})
        EXPECT_EQ(TriesLeft(TPinLines{line, std::string(kStatusOK)}), std::nullopt) << line;
}

TEST_F(PinStates, TwoHpcReadersReadTheOneListedLast) {
    auto a = Reader(kReaderA, kAtrV6);
    auto b = Reader(kReaderB, kAtrV3);
    TCardContext card;
    ASSERT_TRUE(card.RecognizeCard(kReaderB, kAtrV3));
    ASSERT_TRUE(card.RecognizeCard(kReaderA, kAtrV6)); // accepted last, but listed first
    // Scripted with version 6 and its references 11, 81, 82, 83, although the card in reader B is
    // version 3: the reader comes from the list, but version and references come from the card
    // accepted last.
    for (const auto& ref : card.PinKeyRefs)
        ScriptRead(kReaderB, card.CardVersion, ref, Record{"02"});

    TPCSCReader* readers[] = {a.get(), b.get()};
    EXPECT_EQ(TCardContext::FindCardReader(readers), kReaderB);
    const TPinStates states = card.ReadPinStates(readers);
    EXPECT_TRUE(fakepcsc::Unexpected().empty()) << fakepcsc::Unexpected().front();
    EXPECT_EQ(fakepcsc::PendingApdus(kReaderB), 0u);
    // Stops the test here when the line is missing, as the next check dereferences it.
    ASSERT_TRUE(states.Lines[PinIndex].has_value());
    EXPECT_EQ(states.Lines[PinIndex]->Tries, "Preostali poizkusi: 2");
}

TEST_F(PinStates, NoHpcCardGivesNoLinesAndNoCommand) {
    auto other = Reader(kReaderA, "3B2B000064053E020F31800E9000"); // a health-insurance card
    auto empty = Reader(kReaderB, "");
    TCardContext card;
    // Set to usable so that the 9 expected below can only come from the read itself, which resets
    // the codes even when it finds no card.
    card.SCKDP.StatusPIN = 0;
    TPCSCReader* readers[] = {other.get(), empty.get()};
    EXPECT_EQ(TCardContext::FindCardReader(readers), "");
    const TPinStates states = card.ReadPinStates(readers);
    for (const auto& l : states.Lines)
        EXPECT_FALSE(l.has_value());
    EXPECT_EQ(card.SCKDP.StatusPIN, 9);
    // The extra parentheses keep the commas of the braces from being taken as separate macro
    // arguments.
    EXPECT_EQ(states.Allowed, (TAllowedOperations{false, false, false, false, true, true}));
    EXPECT_TRUE(fakepcsc::CallsOf("SCardConnect").empty()) << "nothing is sent to a card that is not ours";
}
