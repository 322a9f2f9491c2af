// A token with a protected authentication path (a reader with a PIN keypad) over the fake module: its flag as
// the storage reads it, and every PIN operation with a null PIN of length 0, never an empty string.
#include "fake_module_fixture.h"
#include "pin_operations.h"

#include <gmock/gmock.h>

namespace kalvo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr CK_SLOT_ID kEntryId = 11;
constexpr CK_SLOT_ID kQualifiedId = 22;

// What a PIN call handed the module: "C_Login(1,null/0)", "C_SetPIN(null/0,null/0)"; any PIN bytes or a
// pointer to an empty string show as they are.
std::string Argument(bool isNull, CK_ULONG length, const std::string& pin) {
    return (isNull ? std::string("null") : "'" + pin + "'") + "/" + std::to_string(length);
}

class KeypadTokenTest : public FakeModuleTest {
protected:
    void SetUp() override {
        FakeModuleTest::SetUp();
        Fake->Slots = {TokenSlot(kQualifiedId, "HPC-Qualified"), TokenSlot(kEntryId, "HPC-Entry")};
        for (fakep11::Slot& slot : Fake->Slots)
            slot.TokenFlags = CKF_TOKEN_INITIALIZED | CKF_PROTECTED_AUTHENTICATION_PATH;
        Access.ReopenTokenStorage(ModulePath());
        Access.QualifiedSlot = 0;
        Access.EntrySlot = 1;
        Access.QualifiedSerialNumber = Access.EntrySerialNumber = "0012345678";
        Fake->Calls.clear();
    }

    std::vector<std::string> KeypadCalls() const {
        std::vector<std::string> calls;
        for (const fakep11::Call& c : Fake->Calls) {
            if (c.Function == "C_Login")
                calls.push_back("C_Login(" + std::to_string(c.UserType) + "," +
                                Argument(c.PinNull, c.PinLength, c.Pin) + ")");
            else if (c.Function == "C_InitPIN")
                calls.push_back("C_InitPIN(" + Argument(c.PinNull, c.PinLength, c.Pin) + ")");
            else if (c.Function == "C_SetPIN")
                calls.push_back("C_SetPIN(" + Argument(c.PinNull, c.PinLength, c.Pin) + "," +
                                Argument(c.NewPinNull, c.NewPinLength, c.NewPin) + ")");
        }
        return calls;
    }
};

} // namespace

TEST_F(KeypadTokenTest, TheStorageKeepsTheTokensFlagsAndReadsThemAgain) {
    EXPECT_TRUE(Access.TokenStorage->Slot(0).ProtectedAuthenticationPath());
    EXPECT_EQ(Access.TokenStorage->Slot(0).Flags, CKF_TOKEN_INITIALIZED | CKF_PROTECTED_AUTHENTICATION_PATH);
    Fake->Slots[0].TokenFlags = CKF_TOKEN_INITIALIZED;
    const std::optional<kalvo::TokenSlot> now = Access.TokenStorage->ReadTokenNow(0);
    ASSERT_TRUE(now.has_value());
    EXPECT_FALSE(now->ProtectedAuthenticationPath());
}

// The flag of the operation's own token decides: a reader may give one token a keypad path and not another,
// and a token the report did not find takes nothing on a keypad.
TEST_F(KeypadTokenTest, TheOperationsOwnTokenDecides) {
    Access.TokenStorage.reset();
    Fake->Slots[0].TokenFlags = 0; // HPC-Qualified without the keypad
    Access.ReopenTokenStorage(ModulePath());
    EXPECT_TRUE(TakesPinsOnKeypad(Access, PinOperation::VerifyPin));
    EXPECT_TRUE(TakesPinsOnKeypad(Access, PinOperation::UnblockPin));
    EXPECT_FALSE(TakesPinsOnKeypad(Access, PinOperation::VerifySpin));
    EXPECT_FALSE(TakesPinsOnKeypad(Access, PinOperation::ActivateSpin));
    Access.EntrySlot = -1;
    EXPECT_FALSE(TakesPinsOnKeypad(Access, PinOperation::VerifyPin));
    TokenAccess none;
    EXPECT_FALSE(TakesPinsOnKeypad(none, PinOperation::VerifyPin));
}

struct KeypadCase {
    PinOperation operation;
    CK_SLOT_ID slot;
    std::vector<std::string> calls;
    std::string success;
};

class KeypadOperationTest : public KeypadTokenTest, public ::testing::WithParamInterface<KeypadCase> {};

TEST_P(KeypadOperationTest, EveryPinCallGetsANullPinOfLengthZero) {
    const KeypadCase& c = GetParam();
    const PinOperationResult result = RunKeypadPinOperation(Access, c.operation);
    ASSERT_EQ(Fake->CallsOf("C_OpenSession").size(), 1u);
    EXPECT_EQ(Fake->CallsOf("C_OpenSession")[0].Slot, c.slot);
    EXPECT_EQ(Fake->CallsOf("C_OpenSession")[0].Flags, CKF_SERIAL_SESSION | CKF_RW_SESSION);
    EXPECT_EQ(KeypadCalls(), c.calls);
    EXPECT_EQ(Fake->Calls.back().Function, "C_CloseSession");
    EXPECT_EQ(result.Message.value_or(""), c.success);
    EXPECT_TRUE(result.Succeeded);
    EXPECT_TRUE(result.RefreshPinStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, KeypadOperationTest,
    ::testing::Values(
        KeypadCase{PinOperation::VerifyPin, kEntryId, {"C_Login(1,null/0)"}, "Preverjanje PIN uspelo!"},
        KeypadCase{
            PinOperation::ChangePin, kEntryId, {"C_SetPIN(null/0,null/0)"}, "Spreminjanje PIN uspelo!"},
        KeypadCase{PinOperation::UnblockPin,
                   kEntryId,
                   {"C_Login(0,null/0)", "C_InitPIN(null/0)"},
                   "Odklepanje PIN uspelo!"},
        KeypadCase{PinOperation::VerifySpin, kQualifiedId, {"C_Login(1,null/0)"}, "Preverjanje SPIN uspelo!"},
        KeypadCase{
            PinOperation::ChangeSpin, kQualifiedId, {"C_SetPIN(null/0,null/0)"}, "Spreminjanje SPIN uspelo!"},
        KeypadCase{PinOperation::ActivateSpin,
                   kQualifiedId,
                   {"C_Login(0,null/0)", "C_InitPIN(null/0)"},
                   "Aktiviranje KDP uspelo!"}));

// The reader's cancel key or its time-out (CKR_FUNCTION_CANCELED) checked nothing: the operation's own
// cancellation, said in words, and the tries are read again since an officer's login may have gone through.
TEST_F(KeypadTokenTest, ACancelledOrTimedOutKeypadIsTheOperationsCancellation) {
    Fake->InitPinRv = CKR_FUNCTION_CANCELED;
    const PinOperationResult result = RunKeypadPinOperation(Access, PinOperation::UnblockPin);
    EXPECT_THAT(KeypadCalls(), ElementsAre("C_Login(0,null/0)", "C_InitPIN(null/0)"));
    ASSERT_TRUE(result.Failure.has_value());
    EXPECT_EQ(result.Failure->Kind, PinFailureKind::KeypadCancelled);
    EXPECT_FALSE(result.Succeeded);
    EXPECT_TRUE(result.RefreshPinStatus);
    EXPECT_EQ(PinResultText(result, 3),
              "Odklepanje PIN prekinjeno! Vnos na tipkovnici čitalnika je bil preklican "
              "ali pa je čas za vnos potekel. (CKR_FUNCTION_CANCELED)");
}

// A new code typed twice differently on the keypad (or of a length the card does not take) is said as such;
// the same answer to typed PINs, which the dialog has compared already, stays the middleware's refusal.
TEST_F(KeypadTokenTest, ANewCodeTheKeypadRefusedIsSaidAsSuch) {
    struct Case {
        PinOperation operation;
        CK_RV initPinRv, setPinRv;
        bool keypad;
        PinFailureKind kind;
    };
    for (const Case& c : {
             Case{PinOperation::ChangePin, CKR_OK, CKR_PIN_INVALID, true, PinFailureKind::KeypadNewCode},
             Case{PinOperation::ChangeSpin, CKR_OK, CKR_PIN_LEN_RANGE, true, PinFailureKind::KeypadNewCode},
             Case{PinOperation::ActivateSpin, CKR_PIN_INVALID, CKR_OK, true, PinFailureKind::KeypadNewCode},
             Case{PinOperation::ChangePin, CKR_OK, CKR_PIN_INVALID, false, PinFailureKind::Refused},
         }) {
        Fake->InitPinRv = c.initPinRv;
        Fake->SetPinRv = c.setPinRv;
        const PinOperationResult result =
            c.keypad ? RunKeypadPinOperation(Access, c.operation)
                     : RunPinOperation(Access, c.operation, Entered("123456", "654321"));
        ASSERT_TRUE(result.Failure.has_value());
        EXPECT_EQ(result.Failure->Kind, c.kind) << PinOperationOf(c.operation).Name;
    }
    Fake->SetPinRv = CKR_PIN_INVALID;
    EXPECT_EQ(PinResultText(RunKeypadPinOperation(Access, PinOperation::ChangePin), 3),
              "Spreminjanje PIN ni uspelo! Novi PIN ni bil sprejet: vnosa na tipkovnici čitalnika se ne "
              "ujemata ali "
              "pa koda nima dovoljene dolžine. Nič ni bilo spremenjeno; poskusite znova. (CKR_PIN_INVALID)");
}

// A wrong code typed on the keypad is the card's refusal as for a typed one, with the tries the card has now.
TEST_F(KeypadTokenTest, AWrongCodeOnTheKeypadSpendsATryAsATypedOne) {
    Fake->LoginAnswers = {CKR_PIN_INCORRECT};
    const PinOperationResult result = RunKeypadPinOperation(Access, PinOperation::VerifySpin);
    ASSERT_TRUE(result.Failure.has_value());
    EXPECT_EQ(result.Failure->Kind, PinFailureKind::WrongSecret);
    EXPECT_EQ(PinResultText(result, 2),
              "Preverjanje SPIN ni uspelo! Napačen SPIN. Preostali poizkusi: 2. (CKR_PIN_INCORRECT)");
}

// The keypad is no way around the swapped-card check: a slot that holds another card now gets no call.
TEST_F(KeypadTokenTest, ASwappedCardGetsNoKeypadCall) {
    Fake->Slots[1].SerialNumber = "0099999999";
    const PinOperationResult result = RunKeypadPinOperation(Access, PinOperation::VerifyPin);
    EXPECT_TRUE(KeypadCalls().empty());
    EXPECT_THAT(result.Message.value_or(""), HasSubstr("ni več ista"));
}

// With the keypad ignored (a reader that claims one it does not have), the typed PIN goes to the same token
// as typed.
TEST_F(KeypadTokenTest, TypedPinsStillGoAsTyped) {
    RunPinOperation(Access, PinOperation::ChangePin, Entered("1234", "5678"));
    EXPECT_THAT(KeypadCalls(), ElementsAre("C_SetPIN('1234'/4,'5678'/4)"));
}

} // namespace kalvo::testing
