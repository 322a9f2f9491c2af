// A card swapped between the report and the PIN entry: the operation sends no PIN to the other card.
#include "certificate_report.h"
#include "fake_module_fixture.h"
#include "pin_operations.h"
#include "test_certificates.h"

#include <gmock/gmock.h>

namespace kalvo::testing {
namespace {

// Scripts a card swap behind the report's back and checks from the recorded PKCS#11 calls that no
// PIN goes out. The fixture builds a report, which leaves slot positions and serial numbers in
// Access, then clears the call list so that what follows belongs to the operation. A test edits
// Fake->Slots and calls RunPinOperation, which has to find the difference between the token in the
// reader and those recorded values.
constexpr std::string_view kCardChanged =
    "Kartica v čitalniku ni več ista; PIN ni bil poslan. Ponovno vstavite kartico.";

class CardSwapTest : public FakeModuleTest {
protected:
    void SetUp() override {
        FakeModuleTest::SetUp();
        // The slot IDs 22 and 11 differ from the positions 0 and 1 that Access records, so a
        // mix-up of ID and position shows in the calls.
        Fake->Slots = {TokenSlot(22, "HPC-Qualified"), TokenSlot(11, "HPC-Entry")};
        const CertificateReport report =
            BuildCertificateReport(Access, ModulePath(), Wall(2025, 1, 1), "1.2.3");
        ASSERT_FALSE(report.Error.has_value());
        ASSERT_EQ(Access.QualifiedSlot, 0);
        ASSERT_EQ(Access.EntrySlot, 1);
        Fake->Calls.clear();
    }

    fakep11::Slot& Entry() { return Fake->Slots[1]; }

    // Covers the PKCS#11 functions that hand a PIN to a token: login, changing a PIN and setting
    // the user PIN.
    bool AnyPinCall() const {
        return !Fake->CallsOf("C_Login").empty() || !Fake->CallsOf("C_SetPIN").empty() ||
               !Fake->CallsOf("C_InitPIN").empty();
    }
};

TEST_F(CardSwapTest, TheReportRecordsTheSerialNumbersOfTheTokensItFound) {
    EXPECT_EQ(Access.EntrySerialNumber, "0012345678");
    EXPECT_EQ(Access.QualifiedSerialNumber, "0012345678");
    // The second report reuses Access, so the empty strings prove that the old serial numbers are
    // reset.
    Fake->Slots = {};
    BuildCertificateReport(Access, ModulePath(), Wall(2025, 1, 1), "1.2.3");
    EXPECT_EQ(Access.EntrySerialNumber, "") << "a report without the tokens forgets the old card";
    EXPECT_EQ(Access.QualifiedSerialNumber, "");
}

struct SwapCase {
    const char* name;
    PinOperation operation;
    void (*swap)(fakep11::Script&);
};

class SwappedCardTest : public CardSwapTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SwappedCardTest, FailsWithTheMessageOpensNoSessionAndSendsNoPin) {
    GetParam().swap(*Fake);
    const PinOperationResult result =
        RunPinOperation(Access, GetParam().operation, Entered("12345678", "112233"));
    ASSERT_TRUE(result.Message.has_value());
    EXPECT_EQ(*result.Message, kCardChanged);
    EXPECT_FALSE(result.Error.has_value());
    EXPECT_FALSE(result.Succeeded);
    EXPECT_TRUE(result.RefreshPinStatus) << "the window must read the new card";
    EXPECT_TRUE(Fake->CallsOf("C_OpenSession").empty());
    EXPECT_FALSE(AnyPinCall());
    EXPECT_FALSE(Access.TokenSession.has_value());
}

// The PIN operations work on the entry token at position 1 and the SPIN operations on the
// qualified token at position 0, so each swap touches the slot its operation reads. One serial
// number differs in its last digit alone, 0012345678 to 0012345679, and OtherLabel keeps the
// serial number, so the label has to be compared too.
INSTANTIATE_TEST_SUITE_P(
    Swaps, SwappedCardTest,
    ::testing::Values(SwapCase{"OtherSerialNumber", PinOperation::VerifyPin,
                               [](fakep11::Script& s) { s.Slots[1].SerialNumber = "0099999999"; }},
                      SwapCase{"OtherSerialOnTheQualifiedToken", PinOperation::ActivateSpin,
                               [](fakep11::Script& s) { s.Slots[0].SerialNumber = "0012345679"; }},
                      SwapCase{"OtherLabel", PinOperation::ChangeSpin,
                               [](fakep11::Script& s) { s.Slots[0].Label = "HPC-Entry"; }},
                      SwapCase{"TokenRemoved", PinOperation::UnblockPin,
                               [](fakep11::Script& s) { s.Slots[1].TokenInfoRv = CKR_TOKEN_NOT_PRESENT; }},
                      SwapCase{"SlotGone", PinOperation::ChangePin,
                               [](fakep11::Script& s) { s.Slots.clear(); }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(CardSwapTest, TheSameCardIsCheckedBeforeTheSessionAndTheOperationGoesOn) {
    const PinOperationResult result = RunPinOperation(Access, PinOperation::VerifySpin, Entered("123456"));
    EXPECT_TRUE(result.Succeeded);
    ASSERT_GE(Fake->Calls.size(), 2u);
    // The token is identified on slot ID 22, the qualified one, before a session exists on it.
    EXPECT_EQ(Fake->Calls[0].Function, "C_GetTokenInfo");
    EXPECT_EQ(Fake->Calls[0].Slot, 22u);
    EXPECT_EQ(Fake->Calls[1].Function, "C_OpenSession");
    EXPECT_EQ(Fake->CallsOf("C_Login").size(), 1u);
}

TEST_F(CardSwapTest, ACardReportedWhileThePinWasTypedGetsNoPinAskedForTheOldOne) {
    // The window keeps the serial number from before its dialog; a new card inserted meanwhile is reported
    // at once, which records the new card's serial number.
    const std::string askedFor = ReportedSerialNumber(Access, PinOperation::VerifyPin);
    Entry().SerialNumber = "0099999999";
    ASSERT_FALSE(BuildCertificateReport(Access, ModulePath(), Wall(2025, 1, 1), "1.2.3").Error.has_value());
    Fake->Calls.clear();
    // Access already holds 0099999999 here and matches the card in the reader; just askedFor still
    // says 0012345678, so the refusal has to come from this argument.
    const PinOperationResult result =
        RunPinOperation(Access, PinOperation::VerifyPin, Entered("1234"), askedFor);
    EXPECT_EQ(result.Message, std::optional<std::string>(kCardChanged));
    EXPECT_FALSE(AnyPinCall());
    EXPECT_TRUE(RunPinOperation(Access, PinOperation::VerifyPin, Entered("1234")).Succeeded)
        << "a PIN asked for after the new report goes to the new card";
}

TEST_F(CardSwapTest, ACancelledDialogStillMakesNoCallAtAll) {
    Entry().SerialNumber = "0099999999";
    // No entry stands for a cancelled dialog. It is handled before the card check, so the swapped
    // card yields the cancellation text and not kCardChanged.
    const PinOperationResult result = RunPinOperation(Access, PinOperation::VerifyPin, std::nullopt);
    EXPECT_EQ(*result.Message, "Preverjanje PIN prekinjeno!");
    EXPECT_TRUE(Fake->Calls.empty());
}

} // namespace
} // namespace kalvo::testing
