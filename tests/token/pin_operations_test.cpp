// The six PIN operations over the fake module: calls, session handling and messages.
#include "fake_module_fixture.h"
#include "pin_operations.h"

#include <gmock/gmock.h>

namespace kalvo::testing {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Slot IDs as the module knows them, not positions in the slot list: the qualified token has ID 22
// at position 0, the entry token ID 11 at position 1. Because no ID equals a position and the IDs
// run against the list order, a test that compares the slot given to C_OpenSession catches code
// that passes a position for an ID or takes the wrong token.
constexpr CK_SLOT_ID kEntryId = 11;
constexpr CK_SLOT_ID kQualifiedId = 22;

// Puts both card tokens into the fake and fills Access the way a finished report would leave it,
// so that a test can start with RunPinOperation. Tests steer the module through the return values
// in Fake and read back what it was asked from Fake->Calls, directly or through PinCalls().
class PinOperationTest : public FakeModuleTest {
protected:
    void SetUp() override {
        FakeModuleTest::SetUp();
        // The slots have to be in place before the storage is reopened, since the storage keeps
        // what it read then. Their order also fixes the two positions assigned below.
        Fake->Slots = {TokenSlot(kQualifiedId, "HPC-Qualified"), TokenSlot(kEntryId, "HPC-Entry")};
        Access.ReopenTokenStorage(ModulePath());
        // Positions in the storage's list, not slot IDs; -1 stands for a token the report did not
        // find.
        Access.QualifiedSlot = 0;
        Access.EntrySlot = 1;
        // An operation compares these with the serial number of the card now in the slot and makes
        // no PIN call when they differ. They must therefore match the fake's tokens, or the tests
        // would see the swapped-card message instead of the calls they expect.
        Access.QualifiedSerialNumber = Access.EntrySerialNumber = "0012345678"; // as a report records them
        // Drops whatever the setup has recorded. Tests count a single C_OpenSession or expect no
        // calls at all, which holds only if the list starts empty here.
        Fake->Calls.clear();
    }
};

// One successful operation: what is entered, the token it must go to, and the full list of PIN
// calls in order.
struct OperationCase {
    PinOperation operation;
    CK_SLOT_ID slot;
    // The secret the card already knows: the PIN or SPIN for a check or change, the PUK for the
    // unblock, the TPIN for the activation.
    const char* first;
    // The new PIN or SPIN; an empty string marks an operation that takes one secret only.
    const char* second;
    // Written as PinCalls() formats them. The number in C_Login is the PKCS#11 user type: 1 is the
    // normal user (CKU_USER), 0 the security officer (CKU_SO), so "C_Login(0,'12345678')" is an
    // officer login with the PUK.
    std::vector<std::string> calls;
    std::string success;
};

// The second base adds GetParam() to the plain fixture, so parameterized tests and the TEST_F ones
// below share a single SetUp.
class OperationTest : public PinOperationTest, public ::testing::WithParamInterface<OperationCase> {};

// Runs each row from dialog input to message. Besides the calls it checks the frame around them:
// one session on the right token, closed as the last thing the module hears, and no session left
// behind in Access.
TEST_P(OperationTest, RunsItsCallsOnAReadWriteSessionAndNeverShowsTheNewPin) {
    const OperationCase& c = GetParam();
    const PinOperationResult result = RunPinOperation(Access, c.operation, Entered(c.first, c.second));
    // Has to be an ASSERT: the next two lines index element 0, which does not exist if no session
    // was opened.
    ASSERT_EQ(Fake->CallsOf("C_OpenSession").size(), 1u);
    EXPECT_EQ(Fake->CallsOf("C_OpenSession")[0].Slot, c.slot);
    // PKCS#11 requires CKF_SERIAL_SESSION on each session. CKF_RW_SESSION is needed because
    // C_SetPIN, C_InitPIN and an officer login are refused on a read-only one; the two checks,
    // which could do without it, are held to the same flags.
    EXPECT_EQ(Fake->CallsOf("C_OpenSession")[0].Flags, CKF_SERIAL_SESSION | CKF_RW_SESSION);
    EXPECT_EQ(PinCalls(), c.calls);
    EXPECT_EQ(Fake->Calls.back().Function, "C_CloseSession");
    EXPECT_FALSE(Access.TokenSession.has_value());
    ASSERT_TRUE(result.Message.has_value());
    EXPECT_EQ(*result.Message, c.success);
    // Each string contains the empty string, so without this guard Not(HasSubstr("")) would fail
    // for the two checks, which have no second secret.
    if (*c.second != '\0') {
        EXPECT_THAT(*result.Message, Not(HasSubstr(c.second)));
    }
    EXPECT_TRUE(result.RefreshPinStatus);
    EXPECT_FALSE(result.Error.has_value());
}

// The PIN rows go to slot 11 and the SPIN rows to slot 22. The two values in a row differ, so
// swapped arguments show: ChangePin must give C_SetPIN('1234','5678') with the old PIN first.
// Unblocking and activating need two calls on the same session, the officer login and then
// C_InitPIN, which PKCS#11 allows only to a logged-in officer.
INSTANTIATE_TEST_SUITE_P(Operations, OperationTest,
                         ::testing::Values(OperationCase{PinOperation::VerifyPin,
                                                         kEntryId,
                                                         "1234",
                                                         "",
                                                         {"C_Login(1,'1234')"},
                                                         "Preverjanje PIN uspelo!"},
                                           OperationCase{PinOperation::ChangePin,
                                                         kEntryId,
                                                         "1234",
                                                         "5678",
                                                         {"C_SetPIN('1234','5678')"},
                                                         "Spreminjanje PIN uspelo!"},
                                           OperationCase{PinOperation::UnblockPin,
                                                         kEntryId,
                                                         "12345678",
                                                         "4321",
                                                         {"C_Login(0,'12345678')", "C_InitPIN('4321')"},
                                                         "Odklepanje PIN uspelo!"},
                                           OperationCase{PinOperation::VerifySpin,
                                                         kQualifiedId,
                                                         "123456",
                                                         "",
                                                         {"C_Login(1,'123456')"},
                                                         "Preverjanje SPIN uspelo!"},
                                           OperationCase{PinOperation::ChangeSpin,
                                                         kQualifiedId,
                                                         "123456",
                                                         "654321",
                                                         {"C_SetPIN('123456','654321')"},
                                                         "Spreminjanje SPIN uspelo!"},
                                           OperationCase{PinOperation::ActivateSpin,
                                                         kQualifiedId,
                                                         "87654321",
                                                         "112233",
                                                         {"C_Login(0,'87654321')", "C_InitPIN('112233')"},
                                                         "Aktiviranje KDP uspelo!"}));

// One failing operation: what the module answers, and what the result must say about it. Exactly
// one of the three return values in a row differs from CKR_OK, so it is clear which call failed.
struct FailureCase {
    PinOperation operation;
    CK_RV loginRv;
    CK_RV initPinRv;
    CK_RV setPinRv;
    // Counts the failing call too, and shows that nothing follows it. For UnblockPin, 1 means the
    // login failed and C_InitPIN was never sent; 2 means the login passed and C_InitPIN failed.
    std::size_t pinCalls;
    std::string message; // the operation's own text
    PinFailureKind kind;
    PinSecret secret; // the one the failing call presented
    // The name of the module's return value, which PinResultText puts in parentheses at the end.
    std::string code;
};

class FailureTest : public PinOperationTest, public ::testing::WithParamInterface<FailureCase> {};

// A failing PIN call must still leave things tidy: the session is closed once and the tries are
// read again, since a wrong secret may have cost one. The result keeps the operation's text in
// Message and the reason in Failure; the two are joined only by PinResultText.
TEST_P(FailureTest, AFailingCallGivesTheFailureMessageAndStillClosesAndRefreshes) {
    const FailureCase& c = GetParam();
    // Answers are used up one per C_Login. The change rows log in nowhere and fail through
    // SetPinRv instead.
    Fake->LoginAnswers = {c.loginRv};
    Fake->InitPinRv = c.initPinRv;
    Fake->SetPinRv = c.setPinRv;
    // The same eight and six digits serve each row, as the outcome comes from the return values
    // set above and not from the digits. CKR_PIN_LEN_RANGE, for example, is the fake's set answer,
    // not a verdict on "222222".
    const PinOperationResult result = RunPinOperation(Access, c.operation, Entered("11111111", "222222"));
    EXPECT_EQ(PinCalls().size(), c.pinCalls);
    ASSERT_TRUE(result.Message.has_value());
    EXPECT_EQ(*result.Message, c.message);
    ASSERT_TRUE(result.Failure.has_value());
    EXPECT_EQ(result.Failure->Kind, c.kind);
    EXPECT_EQ(result.Failure->Secret, c.secret);
    EXPECT_EQ(result.Failure->Code, c.code);
    EXPECT_FALSE(result.Succeeded);
    EXPECT_EQ(Fake->CallsOf("C_CloseSession").size(), 1u);
    EXPECT_FALSE(Access.TokenSession.has_value());
    EXPECT_TRUE(result.RefreshPinStatus);
}

// The kind depends on more than the return value. CKR_DEVICE_REMOVED and CKR_DEVICE_ERROR both
// become TokenGone, while CKR_USER_PIN_NOT_INITIALIZED becomes SpinNotActivated for VerifySpin but
// Refused for VerifyPin. The secret follows the call that failed: for UnblockPin it is Puk when
// the login fails and Pin when C_InitPIN does.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTest,
    ::testing::Values(
        FailureCase{PinOperation::VerifyPin, CKR_PIN_INCORRECT, CKR_OK, CKR_OK, 1,
                    "Preverjanje PIN ni uspelo!", PinFailureKind::WrongSecret, PinSecret::Pin,
                    "CKR_PIN_INCORRECT"},
        FailureCase{PinOperation::VerifyPin, CKR_PIN_LOCKED, CKR_OK, CKR_OK, 1, "Preverjanje PIN ni uspelo!",
                    PinFailureKind::SecretLocked, PinSecret::Pin, "CKR_PIN_LOCKED"},
        FailureCase{PinOperation::ChangePin, CKR_OK, CKR_OK, CKR_PIN_INCORRECT, 1,
                    "Spreminjanje PIN ni uspelo!", PinFailureKind::WrongSecret, PinSecret::Pin,
                    "CKR_PIN_INCORRECT"},
        // The login of the unblock and the activation presents the PUK and the TPIN, their C_InitPIN the new
        // PIN and SPIN.
        FailureCase{PinOperation::UnblockPin, CKR_PIN_LOCKED, CKR_OK, CKR_OK, 1, "Odklepanje PIN ni uspelo!",
                    PinFailureKind::SecretLocked, PinSecret::Puk, "CKR_PIN_LOCKED"},
        FailureCase{PinOperation::UnblockPin, CKR_PIN_INCORRECT, CKR_OK, CKR_OK, 1,
                    "Odklepanje PIN ni uspelo!", PinFailureKind::WrongSecret, PinSecret::Puk,
                    "CKR_PIN_INCORRECT"},
        FailureCase{PinOperation::UnblockPin, CKR_OK, CKR_PIN_LEN_RANGE, CKR_OK, 2,
                    "Odklepanje PIN ni uspelo!", PinFailureKind::Refused, PinSecret::Pin,
                    "CKR_PIN_LEN_RANGE"},
        // The spec's text keeps its blank; the failure in words follows it.
        FailureCase{PinOperation::VerifySpin, CKR_PIN_INCORRECT, CKR_OK, CKR_OK, 1,
                    "Preverjanje SPIN ni uspelo! ", PinFailureKind::WrongSecret, PinSecret::Spin,
                    "CKR_PIN_INCORRECT"},
        FailureCase{PinOperation::VerifySpin, CKR_USER_PIN_NOT_INITIALIZED, CKR_OK, CKR_OK, 1,
                    "Preverjanje SPIN ni uspelo! ", PinFailureKind::SpinNotActivated, PinSecret::Spin,
                    "CKR_USER_PIN_NOT_INITIALIZED"},
        FailureCase{PinOperation::VerifySpin, CKR_DEVICE_REMOVED, CKR_OK, CKR_OK, 1,
                    "Preverjanje SPIN ni uspelo! ", PinFailureKind::TokenGone, PinSecret::Spin,
                    "CKR_DEVICE_REMOVED"},
        // What a middleware answers for a card pulled in the middle of a command.
        FailureCase{PinOperation::ChangePin, CKR_OK, CKR_OK, CKR_DEVICE_ERROR, 1,
                    "Spreminjanje PIN ni uspelo!", PinFailureKind::TokenGone, PinSecret::Pin,
                    "CKR_DEVICE_ERROR"},
        FailureCase{PinOperation::ChangeSpin, CKR_OK, CKR_OK, CKR_PIN_LEN_RANGE, 1,
                    "Spreminjanje SPIN ni uspelo!", PinFailureKind::Refused, PinSecret::Spin,
                    "CKR_PIN_LEN_RANGE"},
        FailureCase{PinOperation::ActivateSpin, CKR_PIN_INCORRECT, CKR_OK, CKR_OK, 1,
                    "Aktiviranje KDP ni uspelo!", PinFailureKind::WrongSecret, PinSecret::Tpin,
                    "CKR_PIN_INCORRECT"},
        FailureCase{PinOperation::ActivateSpin, CKR_OK, CKR_USER_NOT_LOGGED_IN, CKR_OK, 2,
                    "Aktiviranje KDP ni uspelo!", PinFailureKind::Refused, PinSecret::Spin,
                    "CKR_USER_NOT_LOGGED_IN"},
        // Only the SPIN's token says "not activated"; the same answer elsewhere is an error like any other.
        FailureCase{PinOperation::VerifyPin, CKR_USER_PIN_NOT_INITIALIZED, CKR_OK, CKR_OK, 1,
                    "Preverjanje PIN ni uspelo!", PinFailureKind::Refused, PinSecret::Pin,
                    "CKR_USER_PIN_NOT_INITIALIZED"}));

// The texts the window's box and kalvo-cli show, from the failure and the tries the card reports after it.
TEST(PinResultTextTest, PutsTheFailureIntoWordsAfterTheOperationsText) {
    // Builds a failed result by hand, so the wording is tested without a module, a token or an
    // operation run.
    const auto failed = [](std::string message, PinFailureKind kind, PinSecret secret, std::string code) {
        PinOperationResult result;
        result.Message = std::move(message);
        result.Failure = PinFailure{kind, secret, std::move(code)};
        result.RefreshPinStatus = true;
        return result;
    };
    // The expected text is the operation's text, the failure in words and the code in parentheses,
    // with one blank between parts even where the operation's text already ends in a blank, as for
    // VerifySpin. Only the WrongSecret rows print a count: the SpinNotActivated row is given 3
    // tries and shows none.
    const struct {
        PinOperationResult result;
        // Empty when the tries could not be read after the failure, which is different from 0, a
        // locked secret.
        std::optional<int> tries;
        std::string text;
    } cases[] = {
        {failed("Preverjanje PIN ni uspelo!", PinFailureKind::WrongSecret, PinSecret::Pin,
                "CKR_PIN_INCORRECT"),
         2, "Preverjanje PIN ni uspelo! Napačen PIN. Preostali poizkusi: 2. (CKR_PIN_INCORRECT)"},
        // The records could not be read: no count rather than a wrong one.
        {failed("Preverjanje PIN ni uspelo!", PinFailureKind::WrongSecret, PinSecret::Pin,
                "CKR_PIN_INCORRECT"),
         std::nullopt, "Preverjanje PIN ni uspelo! Napačen PIN. (CKR_PIN_INCORRECT)"},
        // The last try spent: the locked sentence comes before the code.
        {failed("Preverjanje PIN ni uspelo!", PinFailureKind::WrongSecret, PinSecret::Pin,
                "CKR_PIN_INCORRECT"),
         0,
         "Preverjanje PIN ni uspelo! Napačen PIN. Preostali poizkusi: 0. PIN je zaklenjen. Odklenite ga z "
         "gumbom »Odkleni PIN« in kodo PUK. (CKR_PIN_INCORRECT)"},
        {failed("Odklepanje PIN ni uspelo!", PinFailureKind::WrongSecret, PinSecret::Puk,
                "CKR_PIN_INCORRECT"),
         0,
         "Odklepanje PIN ni uspelo! Napačen PUK. Preostali poizkusi: 0. PUK je zaklenjen, zato PIN-a ni več "
         "mogoče odkleniti. Naročite novo kartico. (CKR_PIN_INCORRECT)"},
        {failed("Preverjanje SPIN ni uspelo! ", PinFailureKind::WrongSecret, PinSecret::Spin,
                "CKR_PIN_INCORRECT"),
         1, "Preverjanje SPIN ni uspelo! Napačen SPIN. Preostali poizkusi: 1. (CKR_PIN_INCORRECT)"},
        {failed("Aktiviranje KDP ni uspelo!", PinFailureKind::WrongSecret, PinSecret::Tpin,
                "CKR_PIN_INCORRECT"),
         0,
         "Aktiviranje KDP ni uspelo! Napačen TPIN. Preostali poizkusi: 0. TPIN je zaklenjen, zato SPIN-a ni "
         "več mogoče aktivirati. Naročite novo kartico. (CKR_PIN_INCORRECT)"},
        // A locked secret needs no count.
        {failed("Preverjanje PIN ni uspelo!", PinFailureKind::SecretLocked, PinSecret::Pin, "CKR_PIN_LOCKED"),
         0,
         "Preverjanje PIN ni uspelo! PIN je zaklenjen. Odklenite ga z gumbom »Odkleni PIN« in kodo PUK. "
         "(CKR_PIN_LOCKED)"},
        {failed("Spreminjanje SPIN ni uspelo!", PinFailureKind::SecretLocked, PinSecret::Spin,
                "CKR_PIN_LOCKED"),
         0,
         "Spreminjanje SPIN ni uspelo! SPIN je zaklenjen in ga ni mogoče odkleniti. Za kvalificirani podpis "
         "naročite novo kartico. (CKR_PIN_LOCKED)"},
        {failed("Preverjanje SPIN ni uspelo! ", PinFailureKind::SpinNotActivated, PinSecret::Spin,
                "CKR_USER_PIN_NOT_INITIALIZED"),
         3,
         "Preverjanje SPIN ni uspelo! SPIN še ni aktiviran. Najprej ga aktivirajte z gumbom »Aktiviraj SPIN« "
         "in "
         "kodo TPIN. (CKR_USER_PIN_NOT_INITIALIZED)"},
        {failed("Spreminjanje PIN ni uspelo!", PinFailureKind::TokenGone, PinSecret::Pin,
                "CKR_DEVICE_REMOVED"),
         std::nullopt,
         "Spreminjanje PIN ni uspelo! Kartice ni več v čitalniku ali se ne odziva. Vstavite jo znova in "
         "ponovite "
         "postopek. (CKR_DEVICE_REMOVED)"},
        {failed("Odklepanje PIN ni uspelo!", PinFailureKind::Refused, PinSecret::Pin, "CKR_PIN_LEN_RANGE"), 3,
         "Odklepanje PIN ni uspelo! Kartica ali vmesna programska oprema je zavrnila zahtevo. Izvlecite "
         "kartico, "
         "jo vstavite znova in poskusite še enkrat; če se ponovi, pokličite podporo in navedite kodo v "
         "oklepaju. "
         "(CKR_PIN_LEN_RANGE)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PinResultText(c.result, c.tries), c.text);
    }
    // Texts without a failure stand alone: success, cancellation, a swapped card.
    PinOperationResult done;
    // Tries are passed all the same, to show that they leave no trace in the text when there is no
    // Failure.
    done.Message = "Preverjanje PIN uspelo!";
    EXPECT_EQ(PinResultText(done, 3), "Preverjanje PIN uspelo!");
}

// Takes the rows of the operation table itself as parameters, so an operation added to
// kPinOperations is covered without a new case here.
class CancelTest : public PinOperationTest, public ::testing::WithParamInterface<PinOperationInfo> {};

// The missing entry (std::nullopt) stands for a cancelled dialog. The whole call list must be
// empty, not just the PIN calls: no session is opened either, and with nothing sent to the card
// there are no tries to read again.
TEST_P(CancelTest, CancelledDialogMakesNoCallAndNoRefresh) {
    const PinOperationResult result = RunPinOperation(Access, GetParam().Operation, std::nullopt);
    EXPECT_TRUE(Fake->Calls.empty());
    ASSERT_TRUE(result.Message.has_value());
    EXPECT_EQ(*result.Message, GetParam().Cancelled);
    EXPECT_FALSE(result.RefreshPinStatus);
}

// GoogleTest allows only letters, digits and underscores in a parameter's name, so the hyphens are
// taken out: "spin-activate" becomes "spinactivate". The names must stay distinct after that.
INSTANTIATE_TEST_SUITE_P(Operations, CancelTest, ::testing::ValuesIn(kPinOperations), [](const auto& p) {
    std::string name(p.param.Name);
    std::erase(name, '-');
    return name;
});

TEST_F(PinOperationTest, CancellationTextsAreTheDialogsOwn) {
    EXPECT_EQ(PinOperationOf(PinOperation::ActivateSpin).Cancelled, "Aktivacija SPIN prekinjena!");
    EXPECT_EQ(PinOperationOf(PinOperation::VerifyPin).Cancelled, "Preverjanje PIN prekinjeno!");
    // Compares addresses, so both lookups must return the same table row and not a copy. An
    // unknown name gives a null pointer, which callers have to check.
    EXPECT_EQ(FindPinOperation("spin-activate"), &PinOperationOf(PinOperation::ActivateSpin));
    EXPECT_EQ(FindPinOperation("verify-all"), nullptr);
}

// The window's buttons and kalvo-cli ask through these rows, so a wrong row asks for the wrong secret.
TEST(PinActionTableTest, EachOperationAsksForWhatItsCallsTake) {
    // The labels are the prompts for the two fields; an empty second label means the dialog asks
    // for one secret.
    struct Row {
        PinOperation operation;
        int akcija;
        std::string_view first;
        std::string_view second;
    };
    for (const Row& row :
         {Row{PinOperation::VerifyPin, 0, "PIN", ""}, Row{PinOperation::ChangePin, 4, "PIN", "Novi PIN"},
          Row{PinOperation::UnblockPin, 6, "PUK", "Novi PIN"}, Row{PinOperation::VerifySpin, 2, "SPIN", ""},
          Row{PinOperation::ChangeSpin, 5, "SPIN", "Novi SPIN"},
          Row{PinOperation::ActivateSpin, 7, "TPIN", "SPIN"}}) {
        const PinAction& action = *PinOperationOf(row.operation).Action;
        EXPECT_EQ(action.AkcijaPIN, row.akcija);
        // Address equality again: the action reached through the operation and the one found by
        // its number must be a single object, so the two ways cannot drift apart.
        EXPECT_EQ(&action, FindPinAction(row.akcija));
        EXPECT_EQ(action.First.Label, row.first);
        EXPECT_EQ(action.Second.Label, row.second);
        // Ties the dialog to the calls: only a plain user login (VerifyPin, VerifySpin) takes one
        // field, and the four operations that set a new code take two.
        EXPECT_EQ(action.TwoFields(), PinOperationOf(row.operation).Calls != PinCalls::LoginUser);
    }
    EXPECT_EQ(FindPinAction(9), nullptr);
}

// What callers without the dialog (kalvo-cli) refuse, by the dialog's own limits: the edges of each length,
// and characters the dialog's validator would not take in.
TEST(PinFieldRefusalTest, RefusesWhatTheDialogWouldNotLetThrough) {
    // These copies must outlive the cases below, which refer to them by reference.
    const PinField pin = FindPinAction(0)->First;      // PIN 4..8
    const PinField tpin = FindPinAction(7)->First;     // TPIN 8
    const PinField newSpin = FindPinAction(7)->Second; // SPIN 6
    const struct {
        const PinField& field;
        // A view with its own length, needed for the row with a NUL inside. Built from a plain
        // pointer it would stop at the NUL after two characters and be refused for its length, so
        // that row passes the length 4. Its literal is split because "\04" would be read as one
        // octal escape.
        std::string_view text;
        // Empty when the text is accepted. The non-digit rows all have an allowed length, so it is
        // the digit rule that refuses them: the Arabic-Indic row is four characters or eight
        // bytes, and both lie within 4 to 8.
        std::optional<std::string> refusal;
    } cases[] = {
        {pin, "1234", std::nullopt},
        {pin, "12345678", std::nullopt},
        {pin, "123", "Najkrajša dovoljena dolžina PIN je 4 !"},
        {pin, "", "Najkrajša dovoljena dolžina PIN je 4 !"},
        {pin, "123456789", "Najdaljša dovoljena dolžina PIN je 8 !"},
        {pin, "12a4", "PIN: dovoljene so samo številke!"},
        {pin, "12 34", "PIN: dovoljene so samo številke!"},
        {pin, "\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4", "PIN: dovoljene so samo številke!"}, // Arabic-Indic digits
        {pin,
         std::string_view("12\0"
                          "4",
                          4),
         "PIN: dovoljene so samo številke!"},
        {tpin, "24681357", std::nullopt},
        {tpin, "654321", "Najkrajša dovoljena dolžina TPIN je 8 !"},
        {newSpin, "112233", std::nullopt},
        {newSpin, "11223344", "Najdaljša dovoljena dolžina SPIN je 6 !"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PinFieldRefusal(c.field, c.text), c.refusal) << c.field.Label << " '" << c.text << "'";
    }
}

// A failure before any PIN call is reported differently from a failing PIN call: Error is set and
// Message stays empty, so PinResultText starts with the failure sentence. No secret reached the
// card, so no refresh is asked for.
TEST_F(PinOperationTest, SessionThatCannotOpenShowsOnlyTheError) {
    Fake->OpenSessionRv = CKR_TOKEN_NOT_PRESENT;
    const PinOperationResult result = RunPinOperation(Access, PinOperation::VerifyPin, Entered("1234"));
    EXPECT_FALSE(result.Message.has_value());
    ASSERT_TRUE(result.Error.has_value());
    EXPECT_EQ(*result.Error, "PKCS#11 error CKR_TOKEN_NOT_PRESENT in function C_OpenSession");
    ASSERT_TRUE(result.Failure.has_value());
    EXPECT_EQ(result.Failure->Kind, PinFailureKind::TokenGone);
    // The error box says it in words, without an operation's text.
    EXPECT_EQ(PinResultText(result, std::nullopt), "Kartice ni več v čitalniku ali se ne odziva. Vstavite jo "
                                                   "znova in ponovite postopek. (CKR_TOKEN_NOT_PRESENT)");
    EXPECT_FALSE(result.RefreshPinStatus);
    EXPECT_TRUE(PinCalls().empty());
}

TEST_F(PinOperationTest, TokenNotFoundByTheReportIsAnError) {
    // The position is refused before the module is asked anything, which the empty call list at
    // the end confirms.
    Access.QualifiedSlot = -1;
    const PinOperationResult result = RunPinOperation(Access, PinOperation::VerifySpin, Entered("123456"));
    ASSERT_TRUE(result.Error.has_value());
    EXPECT_EQ(*result.Error, "Index out of bounds");
    // An error without a return value gives its own text as the code.
    ASSERT_TRUE(result.Failure.has_value());
    EXPECT_EQ(result.Failure->Kind, PinFailureKind::Refused);
    EXPECT_THAT(PinResultText(result, std::nullopt),
                AllOf(::testing::StartsWith("Kartica ali vmesna programska oprema je zavrnila zahtevo."),
                      ::testing::EndsWith(" (Index out of bounds)")));
    EXPECT_TRUE(Fake->Calls.empty());
}

// A check must reach the card each time: the successful first login must not answer for the
// second, wrong PIN. Each run has a session of its own, hence two C_CloseSession calls.
TEST_F(PinOperationTest, VerifyingTwiceSendsBothLogins) {
    // Used in order: the first login succeeds, the second is refused.
    Fake->LoginAnswers = {CKR_OK, CKR_PIN_INCORRECT};
    EXPECT_EQ(*RunPinOperation(Access, PinOperation::VerifyPin, Entered("1234")).Message,
              "Preverjanje PIN uspelo!");
    EXPECT_EQ(*RunPinOperation(Access, PinOperation::VerifyPin, Entered("9999")).Message,
              "Preverjanje PIN ni uspelo!");
    EXPECT_THAT(PinCalls(), ElementsAre("C_Login(1,'1234')", "C_Login(1,'9999')"));
    EXPECT_EQ(Fake->CallsOf("C_CloseSession").size(), 2u);
}

} // namespace
} // namespace kalvo::testing
