// Which of the middleware's tokens are the card in a reader: by the reader a slot names, by the serial number
// of the card's other tokens, and not at all when nothing tells.
#include "card_tokens.h"
#include "fake_module_fixture.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kalvo {
namespace {

// Runs SelectCardSlots against slots scripted into the fake PKCS#11 module, one table row per
// situation. The test body turns each row's SlotSpecs into module slots, reopens the token storage
// on that module, and compares the chosen slots with the row's expectation. The rows go from slots
// that name their reader, through unnamed ones tied to the card by a serial number, to cases where
// nothing can be chosen. The script has to be complete before the storage is reopened.
constexpr const char* kReader0 = "Virtual PCD 00 00";
constexpr const char* kReader1 = "Virtual PCD 00 01";

struct SlotSpec {
    const char* description;
    const char* label;
    const char* serial;
};

struct Case {
    // Also becomes the last part of the test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    std::vector<SlotSpec> slots;
    CardReaders readers;
    // Position in slots counted from 0, not the slot id, which starts at 1; -1 when no such token
    // is expected. In the first case 2 means the third slot, whose id is 3.
    int entry;
    int qualified;
    bool unmatched;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Case's namespace; without
// it a failure prints the struct's raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class SelectCardSlotsTest : public testing::FakeModuleTest, public ::testing::WithParamInterface<Case> {};

TEST_P(SelectCardSlotsTest, TakesOnlyTheCardsTokens) {
    const Case& c = GetParam();
    CK_SLOT_ID id = 1;
    for (const SlotSpec& spec : c.slots) {
        fakep11::Slot slot = TokenSlot(id++, spec.label);
        slot.Description = spec.description;
        slot.SerialNumber = spec.serial;
        Fake->Slots.push_back(slot);
    }
    // Comes after the loop, so that whatever the storage reads from the module already belongs to
    // this case.
    Access.ReopenTokenStorage(ModulePath());
    const CardSlots slots = SelectCardSlots(*Access.TokenStorage, c.readers);
    EXPECT_EQ(slots.Entry, c.entry);
    EXPECT_EQ(slots.Qualified, c.qualified);
    // Compares whether an explanation is given, not its wording.
    EXPECT_EQ(slots.Unmatched.has_value(), c.unmatched);
}

const std::vector<std::string> kBoth{kReader0, kReader1};

// In AnUnnamedTokenWithTheCardsSerial slot 0 names the reader and has serial 1; slot 1 names none
// but shares that serial and is taken, while slot 2 with serial 2 is not.
INSTANTIATE_TEST_SUITE_P(
    Slots, SelectCardSlotsTest,
    ::testing::Values(
        Case{"EachReadersOwnTokens",
             {{kReader0, "HPC-Entry", "1"},
              {kReader0, "HPC-Qualified", "1"},
              {kReader1, "HPC-Entry", "2"},
              {kReader1, "HPC-Qualified", "2"}},
             {kReader1, kBoth, 2},
             2,
             3,
             false},
        Case{"ANameCutToTheField",
             {{"Reader with a name longer than the sixty-four bytes of the slot's descr", "HPC-Entry", "1"}},
             {"Reader with a name longer than the sixty-four bytes of the slot's description field 00 00",
              {"Reader with a name longer than the sixty-four bytes of the slot's description field 00 00"},
              1},
             0,
             -1,
             false},
        Case{"AShorterNameIsNotAPrefixMatch",
             {{"Virtual PCD 00", "HPC-Entry", "1"}},
             {kReader0, {kReader0}, 1},
             0,
             -1,
             false},
        Case{"AnUnnamedTokenWithTheCardsSerial",
             {{kReader0, "HPC-Entry", "1"}, {"", "HPC-Qualified", "1"}, {"", "HPC-Qualified", "2"}},
             {kReader0, kBoth, 2},
             0,
             1,
             false},
        Case{"AnUnnamedTokenOfAnotherSerialIsNotTaken",
             {{kReader0, "HPC-Entry", "1"}, {"", "HPC-Qualified", "2"}},
             {kReader0, kBoth, 2},
             0,
             -1,
             false},
        Case{"OnlyTokensOfAnotherReader",
             {{kReader1, "HPC-Entry", "2"}, {kReader1, "HPC-Qualified", "2"}},
             {kReader0, kBoth, 2},
             -1,
             -1,
             true},
        Case{"NothingNamedOneCardInAReader",
             {{"", "HPC-Entry", "1"}, {"", "HPC-Qualified", "2"}},
             {kReader0, kBoth, 1},
             0,
             1,
             false},
        Case{"NothingNamedTwoCardsOneSerial",
             {{"", "HPC-Entry", "7"}, {"", "HPC-Qualified", "7"}},
             {kReader0, kBoth, 2},
             0,
             1,
             false},
        Case{"NothingNamedTwoCardsCannotTell",
             {{"", "HPC-Entry", "1"}, {"", "HPC-Entry", "2"}},
             {kReader0, kBoth, 2},
             -1,
             -1,
             true},
        Case{"NoReaderTheModulesFirstOfEachLabel",
             {{"SoftHSM slot", "HPC-Entry", "1"}, {"", "HPC-Entry", "2"}, {"", "HPC-Qualified", "3"}},
             {},
             0,
             2,
             false}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

} // namespace
} // namespace kalvo
