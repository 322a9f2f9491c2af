// The PIN operations of a token whose reader has a keypad (CKF_PROTECTED_AUTHENTICATION_PATH), over the fake
// PC/SC library and the fake module: the guidance in place of the PIN question, the keypad call's own limit,
// "Prekini", a keypad that never answers, the setting that ignores the keypad, and the PIN records read by
// APDU after the try as for a typed PIN.
#include "card_controller.h"
#include "card_session.h"
#include "session_test_support.h"
#include "test_certificates.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kalvo {
namespace {

using namespace std::chrono_literals;

constexpr const char* kReader = testing::kReader0;
using testing::kAtrV6;
constexpr CK_FLAGS kKeypadFlags =
    CKF_TOKEN_INITIALIZED | CKF_LOGIN_REQUIRED | CKF_PROTECTED_AUTHENTICATION_PATH;

// The four records (PIN, PUK, SPIN, TPIN) with their tries; the SPIN activated.
void ScriptPinRecords(std::array<const char*, 4> tries = {"03", "0A", "03", "03"}) {
    testing::ScriptPinRecords(kReader, tries, {"00", "00", "00", "00"});
}

// A front end that records what it was shown and asked; a hook runs while a keypad call waits.
class KeypadUi final : public CardFlowUi {
public:
    void ShowView(const CardView&) override {}
    void ShowBoxes(const ReportBoxes& shown) override { boxes.push_back(shown); }
    PinAnswer AskPins(const PinOperationInfo&, std::optional<int>) override {
        ++asked;
        PinAnswer answer;
        answer.Entry.emplace();
        answer.Entry->Pin1 = SecretText("1234");
        return answer;
    }
    void GuideKeypad(const KeypadGuidance& shown) override {
        guided.push_back(shown);
        guiding = true;
    }
    void EndKeypad() override { guiding = false; }
    void ShowPinMessage(const std::string& text, bool) override {
        EXPECT_FALSE(guiding) << "the guidance is still shown under the result";
        messages.push_back(text);
    }
    bool ConfirmLastTry(const PinOperationInfo&, const std::string&) override {
        ++questions;
        return true;
    }

    int asked = 0;
    int questions = 0;
    bool guiding = false;
    std::vector<KeypadGuidance> guided;
    std::vector<ReportBoxes> boxes;
    std::vector<std::string> messages;
};

class KeypadControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_ = module_.Open();
        ASSERT_NE(fake_, nullptr);
        for (const char* label : {"HPC-Entry", "HPC-Qualified"}) {
            fakep11::Slot slot;
            slot.Id = static_cast<CK_SLOT_ID>(fake_->Slots.size() + 1);
            slot.Description = kReader;
            slot.Label = label;
            slot.Model = "HPC v6";
            slot.SerialNumber = "0000000001";
            slot.TokenFlags = kKeypadFlags;
            fake_->Slots.push_back(std::move(slot));
        }
        fakepcsc::Reset();
        fakepcsc::AddReader(kReader);
    }

    // The session and controller; the card inserted and shown.
    void Start(bool ignoreKeypad = false) {
        // The hook runs on the session's thread inside each wait, as a window's loop runs a click.
        session_ =
            std::make_unique<CardSession>(testing::QueueHost(queue_,
                                                             [this] {
                                                                 if (whileWaiting && module_.Hanging() > 0)
                                                                     std::exchange(whileWaiting, nullptr)();
                                                                 return false;
                                                             }),
                                          FAKE_PCSC_PATH);
        session_->SetCallLimit(300ms);
        ControllerOptions options;
        options.ModulePath = KALVO_FAKE_PKCS11_PATH;
        options.IssuerOidArc = KALVO_ISSUER_OID_ARC;
        options.ReadReport = BuildCertificateReport;
        options.Scope.Certificates = false;
        options.IgnoreKeypad = ignoreKeypad;
        options.KeypadLimit = 2s;
        controller_ = std::make_unique<CardController>(*session_, std::move(options), ui);
        session_->AddListener(controller_->Events());
        session_->Start();
        ScriptPinRecords();
        fakepcsc::InsertCard(kReader, kAtrV6);
        ASSERT_TRUE(RunUntil(
            [&] { return controller_->View().Reader == kReader && controller_->View().PinLines[0]; }));
        fake_->Calls.clear();
    }

    void TearDown() override {
        module_.Release();
        controller_.reset();
        session_.reset();
        fakepcsc::ReleaseBlocked();
        testing::WaitForAbandonedCalls();
        EXPECT_EQ(fakepcsc::Unexpected(), std::vector<std::string>{});
        module_.Close();
    }

    [[nodiscard]] bool RunUntil(const std::function<bool()>& done) {
        return testing::RunUntil(*queue_, done);
    }

    // The PIN calls the module got, with whether each PIN was a null pointer of length 0.
    std::vector<std::string> PinCalls() const {
        std::vector<std::string> calls;
        for (const fakep11::Call& c : fake_->Calls) {
            const bool keypad = c.PinNull && c.PinLength == 0;
            if (c.Function == "C_Login")
                calls.push_back("C_Login(" + std::to_string(c.UserType) +
                                (keypad ? ",keypad)" : ",'" + c.Pin + "')"));
            else if (c.Function == "C_InitPIN")
                calls.push_back(keypad ? "C_InitPIN(keypad)" : "C_InitPIN('" + c.Pin + "')");
            else if (c.Function == "C_SetPIN")
                calls.push_back(keypad && c.NewPinNull && c.NewPinLength == 0 ? "C_SetPIN(keypad)"
                                                                              : "C_SetPIN('" + c.Pin + "')");
        }
        return calls;
    }

    KeypadUi ui;
    fakep11::Script* fake_ = nullptr;
    std::function<void()> whileWaiting;
    testing::LoadedFakeModule module_;
    std::unique_ptr<CardSession> session_;
    std::unique_ptr<CardController> controller_;

private:
    std::shared_ptr<CallQueue> queue_ = std::make_shared<CallQueue>();
};

struct GuidedCase {
    PinOperation operation;
    std::string instruction;
    std::vector<std::string> steps;
    std::vector<std::string> calls;
};

class GuidedOperation : public KeypadControllerTest, public ::testing::WithParamInterface<GuidedCase> {};

} // namespace

// No PIN is asked for: the guidance says what to type in which order, the module gets null PINs, and the
// result comes after the guidance is gone, with the records read by APDU after the try.
TEST_P(GuidedOperation, GuidesTheKeypadInsteadOfAskingAndReadsTheRecordsAfter) {
    const GuidedCase& c = GetParam();
    Start();
    ScriptPinRecords();
    const PinOutcome outcome = controller_->RunPinOperation(c.operation);
    EXPECT_EQ(ui.asked, 0);
    ASSERT_EQ(ui.guided.size(), 1u);
    EXPECT_EQ(ui.guided[0].Instruction, c.instruction);
    EXPECT_EQ(ui.guided[0].Steps, c.steps);
    EXPECT_EQ(ui.guided[0].Limit, 2s);
    EXPECT_EQ(ui.guided[0].Operation->Operation, c.operation);
    EXPECT_EQ(PinCalls(), c.calls);
    ASSERT_TRUE(outcome.Result);
    EXPECT_TRUE(outcome.Result->Succeeded);
    EXPECT_TRUE(outcome.States) << "the records were not read after the try";
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], outcome.Text);
    EXPECT_EQ(session_->CallLimit(), 300ms) << "the keypad's limit outlived its call";
}

INSTANTIATE_TEST_SUITE_P(
    Operations, GuidedOperation,
    ::testing::Values(GuidedCase{PinOperation::VerifyPin,
                                 "Na tipkovnici čitalnika vnesite PIN in ga potrdite.",
                                 {"PIN"},
                                 {"C_Login(1,keypad)"}},
                      GuidedCase{PinOperation::ChangePin,
                                 "Na tipkovnici čitalnika vnesite najprej trenutni PIN, nato novega dvakrat.",
                                 {"trenutni PIN", "novi PIN", "novi PIN še enkrat"},
                                 {"C_SetPIN(keypad)"}},
                      GuidedCase{PinOperation::UnblockPin,
                                 "Na tipkovnici čitalnika vnesite najprej PUK, nato novi PIN dvakrat.",
                                 {"PUK", "novi PIN", "novi PIN še enkrat"},
                                 {"C_Login(0,keypad)", "C_InitPIN(keypad)"}},
                      GuidedCase{PinOperation::VerifySpin,
                                 "Na tipkovnici čitalnika vnesite SPIN in ga potrdite.",
                                 {"SPIN"},
                                 {"C_Login(1,keypad)"}},
                      GuidedCase{
                          PinOperation::ChangeSpin,
                          "Na tipkovnici čitalnika vnesite najprej trenutni SPIN, nato novega dvakrat.",
                          {"trenutni SPIN", "novi SPIN", "novi SPIN še enkrat"},
                          {"C_SetPIN(keypad)"}},
                      GuidedCase{PinOperation::ActivateSpin,
                                 "Na tipkovnici čitalnika vnesite najprej TPIN, nato novi SPIN dvakrat.",
                                 {"TPIN", "novi SPIN", "novi SPIN še enkrat"},
                                 {"C_Login(0,keypad)", "C_InitPIN(keypad)"}}),
    [](const ::testing::TestParamInfo<GuidedCase>& i) {
        std::string name(PinOperationOf(i.param.operation).Name);
        std::erase(name, '-');
        return name;
    });

// A wrong code on the keypad: the tries in the message are the ones the card gives after the try.
TEST_F(KeypadControllerTest, AWrongCodeOnTheKeypadSaysTheTriesTheCardHasNow) {
    Start();
    fake_->LoginAnswers = {CKR_PIN_INCORRECT};
    ScriptPinRecords({"02", "0A", "03", "03"});
    const PinOutcome outcome = controller_->RunPinOperation(PinOperation::VerifyPin);
    EXPECT_EQ(outcome.Text,
              "Preverjanje PIN ni uspelo! Napačen PIN. Preostali poizkusi: 2. (CKR_PIN_INCORRECT)");
    EXPECT_EQ(TriesLeft(*controller_->View().PinLines[PinIndex]), 2);
}

// The reader waits for its user longer than a card takes to answer: the keypad's call has its own limit, and
// the session's is back after it.
TEST_F(KeypadControllerTest, AKeypadCallMayTakeLongerThanTheSessionsLimit) {
    Start();
    module_.Hang("C_Login");
    std::thread typist([this] {
        std::this_thread::sleep_for(900ms); // three times the session's limit
        module_.Release();
    });
    ScriptPinRecords();
    const PinOutcome outcome = controller_->RunPinOperation(PinOperation::VerifyPin);
    typist.join();
    EXPECT_FALSE(outcome.Abandoned);
    ASSERT_TRUE(outcome.Result);
    EXPECT_TRUE(outcome.Result->Succeeded);
    EXPECT_EQ(session_->CallLimit(), 300ms);
}

// A keypad whose middleware never answers, past the keypad's own limit: a card that did not answer.
TEST_F(KeypadControllerTest, AKeypadThatNeverAnswersEndsAtItsLimitAsAnUnansweredCard) {
    Start();
    module_.Hang("C_Login");
    const auto start = std::chrono::steady_clock::now();
    const PinOutcome outcome = controller_->RunPinOperation(PinOperation::VerifyPin);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
    ASSERT_TRUE(outcome.Abandoned);
    EXPECT_TRUE(outcome.Abandoned->TimedOut());
    EXPECT_FALSE(ui.guiding);
    EXPECT_TRUE(controller_->View().Unanswered);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_TRUE(ui.boxes[0].Unanswered);
}

// "Prekini" ends the wait at once: the operation's cancellation with what the reader may still do, and the
// card read afresh, so that the next operation works on it.
TEST_F(KeypadControllerTest, PrekiniEndsTheWaitAndTheCardIsReadAgain) {
    Start();
    module_.Hang("C_Login");
    whileWaiting = [this] { controller_->CancelKeypad(); };
    ScriptPinRecords(); // the card read afresh
    const PinOutcome outcome = controller_->RunPinOperation(PinOperation::VerifySpin);
    ASSERT_TRUE(outcome.Abandoned);
    EXPECT_FALSE(outcome.Abandoned->TimedOut());
    EXPECT_EQ(outcome.Text, "Preverjanje SPIN prekinjeno! " + std::string(kKeypadStillWaitingText));
    EXPECT_EQ(ui.messages, std::vector<std::string>{outcome.Text});
    EXPECT_FALSE(controller_->View().Unanswered);
    EXPECT_EQ(controller_->View().Reader, kReader);
    // The reader lets go (its time-out, its cancel key): the abandoned call returns.
    module_.Release();
    ASSERT_TRUE(RunUntil([] { return BoundedCall::AbandonedCallsRunning() == 0; }));
    fake_->Calls.clear();
    ScriptPinRecords();
    const PinOutcome next = controller_->RunPinOperation(PinOperation::VerifyPin);
    ASSERT_TRUE(next.Result);
    EXPECT_TRUE(next.Result->Succeeded);
    EXPECT_EQ(PinCalls(), std::vector<std::string>{"C_Login(1,keypad)"});
}

// The reader's own cancel key (or its time-out) answers CKR_FUNCTION_CANCELED: the cancellation in words, and
// the records read again.
TEST_F(KeypadControllerTest, TheReadersCancelKeyIsTheOperationsCancellation) {
    Start();
    fake_->SetPinRv = CKR_FUNCTION_CANCELED;
    ScriptPinRecords();
    const PinOutcome outcome = controller_->RunPinOperation(PinOperation::ChangePin);
    EXPECT_EQ(outcome.Text,
              "Spreminjanje PIN prekinjeno! Vnos na tipkovnici čitalnika je bil preklican ali pa je "
              "čas za vnos potekel. (CKR_FUNCTION_CANCELED)");
    EXPECT_TRUE(outcome.States);
}

// The last-try question comes before the guidance, as before the dialog.
TEST_F(KeypadControllerTest, TheLastTryIsAskedAboutBeforeTheGuidance) {
    fakepcsc::Reset();
    fakepcsc::AddReader(kReader);
    Start();
    ScriptPinRecords({"01", "0A", "03", "03"});
    controller_->RefreshPinStatus();
    ScriptPinRecords();
    controller_->RunPinOperation(PinOperation::VerifyPin);
    EXPECT_EQ(ui.questions, 1);
    ASSERT_EQ(ui.guided.size(), 1u);
    EXPECT_EQ(ui.guided[0].TriesLeft, 1);
}

// A reader that claims a keypad it does not have: with the setting, the PIN is asked for and sent as typed.
TEST_F(KeypadControllerTest, WithTheKeypadIgnoredThePinIsAskedForAndSentAsTyped) {
    Start(true);
    ScriptPinRecords();
    controller_->RunPinOperation(PinOperation::VerifyPin);
    EXPECT_EQ(ui.asked, 1);
    EXPECT_TRUE(ui.guided.empty());
    EXPECT_EQ(PinCalls(), std::vector<std::string>{"C_Login(1,'1234')"});
}

} // namespace kalvo
