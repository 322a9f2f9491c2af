// The card controller without a window, over the fake PC/SC library (two readers, version-6 cards whose PIN
// records the test scripts) and the fake PKCS#11 module (each reader's card as two tokens whose slots name
// the reader): one card at a time, removal, a swap under a box and during the PIN question, a card that does
// not answer.
#include "card_controller.h"
#include "card_session.h"
#include "session_test_support.h"
#include "test_certificates.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace kalvo {
namespace {

using namespace std::chrono_literals;
using testing::kAtrV6;
using testing::kReader0;
using testing::kReader1;
using testing::ScriptPinRecords;

fakep11::Object Certificate(const std::string& holder, WallTime notAfter = testing::Wall(2040, 1, 1)) {
    testing::CertificateSpec spec;
    spec.Subject = {{"CN", holder}};
    spec.NotBefore = testing::Wall(2024, 1, 1);
    spec.NotAfter = notAfter;
    return {CKO_CERTIFICATE, sizeof(CK_ULONG), CKC_X_509, testing::MakeCertificate(spec), CKR_OK};
}

// One card of the module: its two tokens in slots that name the reader, with a certificate of the holder.
std::vector<fakep11::Slot> CardTokens(CK_SLOT_ID first, const std::string& reader, const std::string& holder,
                                      const std::string& serial) {
    std::vector<fakep11::Slot> slots;
    for (const char* label : {"HPC-Entry", "HPC-Qualified"}) {
        fakep11::Slot slot;
        slot.Id = first++;
        slot.Description = reader;
        slot.Label = label;
        slot.Model = "HPC v6";
        slot.SerialNumber = serial;
        slot.Objects = {Certificate(holder)};
        slots.push_back(std::move(slot));
    }
    return slots;
}

// What the controller shows and asks, kept for the test; the test may act inside a box or the PIN question,
// as a user's card events come while a box is open.
class RecordingUi final : public CardFlowUi {
public:
    void ShowView(const CardView& view) override { views.push_back(view); }
    void ShowBoxes(const ReportBoxes& shown) override {
        boxes.push_back(shown);
        if (inBox) {
            auto act = std::exchange(inBox, nullptr);
            act();
        }
    }
    PinAnswer AskPins(const PinOperationInfo&, std::optional<int> triesLeft) override {
        asked.push_back(triesLeft);
        if (inQuestion) {
            auto act = std::exchange(inQuestion, nullptr);
            act();
        }
        PinAnswer answer;
        answer.Entry.emplace();
        answer.Entry->Pin1 = SecretText("1234");
        return answer;
    }
    void ShowPinMessage(const std::string& text, bool error) override { messages.push_back({text, error}); }
    bool ConfirmLastTry(const PinOperationInfo&, const std::string& question) override {
        questions.push_back(question);
        return goOnAtLastTry;
    }
    std::vector<std::string> questions;
    bool goOnAtLastTry = false;

    std::vector<CardView> views;
    std::vector<ReportBoxes> boxes;
    std::vector<std::optional<int>> asked;
    std::vector<std::pair<std::string, bool>> messages;
    std::function<void()> inBox;
    std::function<void()> inQuestion;
};

class CardControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake_ = module_.Open();
        ASSERT_NE(fake_, nullptr);
        fake_->Slots = CardTokens(1, kReader0, "Ana Novak", "0000000001");
        const auto second = CardTokens(11, kReader1, "Bor Kos", "0000000002");
        fake_->Slots.insert(fake_->Slots.end(), second.begin(), second.end());
        fakepcsc::Reset();
        fakepcsc::AddReader(kReader0);
        fakepcsc::AddReader(kReader1);

        session_ = std::make_unique<CardSession>(testing::QueueHost(queue_), FAKE_PCSC_PATH);
        ControllerOptions options;
        options.ModulePath = KALVO_FAKE_PKCS11_PATH;
        options.IssuerOidArc = KALVO_ISSUER_OID_ARC;
        options.ReadReport = BuildCertificateReport;
        options.ReadCertificates = ReadTokenCertificates;
        options.CheckIssuers = [this](const std::vector<TBytes>& ders) {
            checked.push_back(ders.size());
            return std::vector<truststore::IssuerInStores>(ders.size());
        };
        controller_ = std::make_unique<CardController>(*session_, std::move(options), ui);
        session_->AddListener(controller_->Events());
        session_->Start();
    }
    void TearDown() override {
        controller_.reset();
        session_.reset();
        fakepcsc::ReleaseBlocked();
        testing::WaitForAbandonedCalls();
        EXPECT_EQ(fakepcsc::Unexpected(), std::vector<std::string>{})
            << "a card was sent what it was not given";
        module_.Close();
    }

    // Runs the session's thread until done holds (the monitor looks every 100 ms).
    [[nodiscard]] bool RunUntil(const std::function<bool()>& done) {
        return testing::RunUntil(*queue_, done);
    }
    void Insert(const char* reader) {
        ScriptPinRecords(reader);
        fakepcsc::InsertCard(reader, kAtrV6);
    }
    const CardView& View() const { return controller_->View(); }
    [[nodiscard]] bool Shows(const char* reader) {
        return RunUntil([&] { return View().Reader == reader && !View().Certificates.empty(); });
    }
    [[nodiscard]] bool ShowsNoCard() {
        return RunUntil([&] { return View().Absent && View().Reader.empty(); });
    }
    // The holders in the Entry memo, and how many token reports it holds.
    static std::vector<std::string> Holders(const CardView& view) {
        std::vector<std::string> holders;
        for (const auto* lines : {&view.Report.EntryLines, &view.Report.QualifiedLines})
            for (const std::string& line : *lines)
                if (line.starts_with("Digitalno potrdilo : "))
                    holders.push_back(line.substr(std::string("Digitalno potrdilo : ").size()));
        return holders;
    }
    static int EntryReports(const CardView& view) {
        return static_cast<int>(std::count(view.Report.EntryLines.begin(), view.Report.EntryLines.end(),
                                           std::string("Vrsta potrdila : HPC-Entry")));
    }

    RecordingUi ui;
    std::vector<std::size_t> checked; // the number of certificates of each issuer check
    fakep11::Script* fake_ = nullptr;

private:
    testing::LoadedFakeModule module_;
    std::shared_ptr<CallQueue> queue_ = std::make_shared<CallQueue>();
    std::unique_ptr<CardSession> session_;
    std::unique_ptr<CardController> controller_;

protected:
    CardSession& Session() { return *session_; }
    CardController& Controller() { return *controller_; }
};

TEST_F(CardControllerTest, AnInsertedCardIsReportedWithItsPinStatesAndCertificates) {
    Insert(kReader0);
    ASSERT_TRUE(Shows(kReader0));
    EXPECT_FALSE(View().Absent);
    EXPECT_EQ(Holders(View()), (std::vector<std::string>{"Ana Novak", "Ana Novak"}));
    ASSERT_TRUE(View().PinLines[PinIndex]);
    EXPECT_EQ(View().PinLines[PinIndex]->Tries, "Preostali poizkusi: 3");
    EXPECT_TRUE(View().Allowed.ChangePin);
    EXPECT_TRUE(View().Allowed.ActivateSpin);
    EXPECT_EQ(checked, std::vector<std::size_t>{2});

    fakepcsc::RemoveCard(kReader0);
    ASSERT_TRUE(ShowsNoCard());
    EXPECT_TRUE(View().Report.EntryLines.empty());
    EXPECT_TRUE(View().Certificates.empty());
    EXPECT_EQ(View().Status, kInsertCard);
    EXPECT_EQ(View().Allowed, TAllowedOperations{});
}

// Each order of insertion and removal of two cards in two readers: only the current reader's card is shown,
// never the other's tokens beside it, and when it leaves the other card is shown in its place.
struct TwoCards {
    const char* name;
    const char* first;  // inserted first: the card shown
    const char* second; // inserted while the first is shown
    const char* firstHolder;
    const char* secondHolder;
    bool secondLeavesFirst; // the card not shown is pulled first, which changes nothing
};

void PrintTo(const TwoCards& c, std::ostream* os) {
    *os << c.name;
}

class TwoReaders : public CardControllerTest, public ::testing::WithParamInterface<TwoCards> {};

TEST_P(TwoReaders, OnlyTheCurrentReadersCardIsShown) {
    const TwoCards& c = GetParam();
    Insert(c.first);
    ASSERT_TRUE(Shows(c.first));
    Insert(c.second);
    // The second card is polled and delivered, and adds nothing.
    ASSERT_TRUE(RunUntil([&] {
        const TPCSCReader* r = Session().PCSC()->GetPCSCReader(c.second);
        return r != nullptr && r->CardState() == TCardState::csAvailable &&
               !Session().PCSC()->HasPendingEvents();
    }));
    for (int i = 0; i < 20; ++i)
        (void)RunUntil([] { return true; });
    EXPECT_EQ(View().Reader, c.first);
    EXPECT_EQ(EntryReports(View()), 1);
    EXPECT_EQ(Holders(View()), (std::vector<std::string>{c.firstHolder, c.firstHolder}));
    ASSERT_EQ(View().Certificates.size(), 2u);
    EXPECT_EQ(View().Certificates[0].Certificates.size(), 1u);
    EXPECT_EQ(checked, std::vector<std::size_t>{2}) << "the issuer check asked about one card only";

    if (c.secondLeavesFirst) {
        fakepcsc::RemoveCard(c.second);
        ASSERT_TRUE(RunUntil([&] {
            const TPCSCReader* r = Session().PCSC()->GetPCSCReader(c.second);
            return r != nullptr && r->CardState() == TCardState::csNoCard &&
                   !Session().PCSC()->HasPendingEvents();
        }));
        EXPECT_EQ(View().Reader, c.first);
        EXPECT_EQ(Holders(View()), (std::vector<std::string>{c.firstHolder, c.firstHolder}));
        fakepcsc::RemoveCard(c.first);
        ASSERT_TRUE(ShowsNoCard());
        return;
    }
    // The shown card leaves: the card still in the other reader is read and shown, alone.
    ScriptPinRecords(c.second); // its records are read now, not at its insertion
    fakepcsc::RemoveCard(c.first);
    ASSERT_TRUE(Shows(c.second));
    EXPECT_EQ(Holders(View()), (std::vector<std::string>{c.secondHolder, c.secondHolder}));
    EXPECT_EQ(EntryReports(View()), 1);
    fakepcsc::RemoveCard(c.second);
    ASSERT_TRUE(ShowsNoCard());
}

INSTANTIATE_TEST_SUITE_P(
    Orders, TwoReaders,
    ::testing::Values(TwoCards{"FirstReaderThenSecond", kReader0, kReader1, "Ana Novak", "Bor Kos", false},
                      TwoCards{"SecondReaderThenFirst", kReader1, kReader0, "Bor Kos", "Ana Novak", false},
                      TwoCards{"OtherCardPulledFirst", kReader0, kReader1, "Ana Novak", "Bor Kos", true},
                      TwoCards{"OtherCardPulledFirstBackwards", kReader1, kReader0, "Bor Kos", "Ana Novak",
                               true}),
    [](const ::testing::TestParamInfo<TwoCards>& i) { return std::string(i.param.name); });

TEST_F(CardControllerTest, TwoCardsAtTheStartShowTheFirstReadersCard) {
    ScriptPinRecords(kReader0);
    fakepcsc::InsertCard(kReader0, kAtrV6);
    fakepcsc::InsertCard(kReader1, kAtrV6);
    ASSERT_TRUE(Shows(kReader0));
    EXPECT_EQ(Holders(View()), (std::vector<std::string>{"Ana Novak", "Ana Novak"}));
}

TEST_F(CardControllerTest, AReaderThatGoesAwayWithTheShownCardIsARemoval) {
    Insert(kReader0);
    ASSERT_TRUE(Shows(kReader0));
    fakepcsc::RemoveReader(kReader0);
    ASSERT_TRUE(ShowsNoCard());
    EXPECT_EQ(View().Allowed, TAllowedOperations{});
}

TEST_F(CardControllerTest, ACardSwappedUnderTheReportsBoxIsShownInItsPlace) {
    // Ana's certificate expires in five days: the report ends with a warning box.
    fake_->Slots[0].Objects = {
        Certificate("Ana Novak", std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
                                     std::chrono::days{5})};
    ui.inBox = [this] {
        ScriptPinRecords(kReader1);
        fakepcsc::RemoveCard(kReader0);
        fakepcsc::InsertCard(kReader1, kAtrV6);
        // The box's own loop delivers the card events.
        ASSERT_TRUE(RunUntil([&] { return View().Absent; }));
    };
    Insert(kReader0);
    ASSERT_TRUE(Shows(kReader1));
    EXPECT_EQ(Holders(View()), (std::vector<std::string>{"Bor Kos", "Bor Kos"}));
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_FALSE(ui.boxes.front().Warnings.empty());
}

TEST_F(CardControllerTest, APinTypedForACardThatWasSwappedMeanwhileIsNeverSent) {
    Insert(kReader0);
    ASSERT_TRUE(Shows(kReader0));
    // While the PIN is asked for, the card is swapped for another one in the same reader.
    ui.inQuestion = [this] {
        for (fakep11::Slot& slot : fake_->Slots)
            if (slot.Description == kReader0)
                slot.SerialNumber = "0000000099";
        ScriptPinRecords(kReader0);
        fakepcsc::RemoveCard(kReader0);
        ASSERT_TRUE(ShowsNoCard());
        fakepcsc::InsertCard(kReader0, kAtrV6);
        ASSERT_TRUE(Shows(kReader0));
        ScriptPinRecords(kReader0); // read again after the operation
    };
    fake_->Calls.clear();
    const PinOutcome outcome = Controller().RunPinOperation(PinOperation::VerifyPin);
    EXPECT_EQ(ui.asked, std::vector<std::optional<int>>{3});
    for (const fakep11::Call& call : fake_->Calls)
        EXPECT_NE(call.Function, "C_Login") << "a PIN went to the card that came in meanwhile";
    ASSERT_TRUE(outcome.Result);
    EXPECT_FALSE(outcome.Result->Succeeded);
}

TEST_F(CardControllerTest, ACardThatDoesNotAnswerShowsNothingAndIsNotReadAgainUntilPutBackIn) {
    Session().SetCallLimit(300ms);
    fakepcsc::BlockCalls("SCardTransmit");
    Insert(kReader0);
    ASSERT_TRUE(RunUntil([&] { return View().Unanswered; }));
    EXPECT_TRUE(View().Absent);
    EXPECT_TRUE(View().Report.EntryLines.empty()) << "nothing of a card that did not answer is shown";
    ASSERT_TRUE(Controller().LastAbandoned());
    EXPECT_TRUE(Controller().LastAbandoned()->TimedOut());
    EXPECT_EQ(Controller().LastAbandoned()->Step(), CardSession::PinRecordsStep(kReader0));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_TRUE(ui.boxes[0].Unanswered);
    EXPECT_TRUE(Session().Unread(kReader0));
    // The abandoned read still waits in the driver; what it was scripted to read is left unread.
    fakepcsc::ReleaseBlocked();
}

} // namespace
} // namespace kalvo

namespace kalvo {
namespace {

// Started while the PC/SC service does not run: the view says so where it asks for a card, and the card is
// shown once the service runs, without a new start.
TEST_F(CardControllerTest, AServiceThatIsNotRunningIsSaidAndFoundWhenItComes) {
    Session().Stop();
    fakepcsc::SetServiceRunning(false);
    Session().Start();
    ASSERT_TRUE(RunUntil([&] { return !View().ServiceProblem.empty(); }));
    EXPECT_NE(View().ServiceProblem.find("ne teče"), std::string::npos) << View().ServiceProblem;
    EXPECT_EQ(View().Status, View().ServiceProblem);
    EXPECT_TRUE(View().Absent);

    fakepcsc::SetServiceRunning(true);
    Insert(kReader0);
    ASSERT_TRUE(Shows(kReader0));
    EXPECT_EQ(View().ServiceProblem, "");

    // It goes away with the card shown: the card goes with it, and the view says why.
    fakepcsc::SetServiceRunning(false);
    fakepcsc::KillContexts();
    ASSERT_TRUE(RunUntil([&] { return View().Absent && !View().ServiceProblem.empty(); }));
    EXPECT_TRUE(View().Report.EntryLines.empty());
    EXPECT_EQ(View().Status, View().ServiceProblem);
}

TEST_F(CardControllerTest, APcscLibraryThatCannotBeLoadedIsNamed) {
    CardSession session(testing::QueueHost(std::make_shared<CallQueue>()), "no-such-pcsc-library.so");
    RecordingUi noUi;
    CardController controller(session, ControllerOptions{}, noUi);
    session.AddListener(controller.Events());
    session.Start();
    EXPECT_NE(controller.View().ServiceProblem.find("no-such-pcsc-library.so"), std::string::npos);
    EXPECT_EQ(controller.View().Status, controller.View().ServiceProblem);
}

} // namespace
} // namespace kalvo

namespace kalvo {
namespace {

// Before the try that can lock a secret, the question says what a wrong code will do; the safe answer sends
// nothing, going on runs the operation.
TEST_F(CardControllerTest, TheLastTryIsAskedAboutFirst) {
    ScriptPinRecords(kReader0, {"01", "01", "03", "01"});
    fakepcsc::InsertCard(kReader0, kAtrV6);
    ASSERT_TRUE(Shows(kReader0));
    fake_->Calls.clear();
    const PinOutcome declined = Controller().RunPinOperation(PinOperation::UnblockPin);
    EXPECT_TRUE(declined.Aborted);
    ASSERT_EQ(ui.questions.size(), 1u);
    EXPECT_NE(ui.questions[0].find("PUK"), std::string::npos);
    EXPECT_NE(ui.questions[0].find("novo kartico"), std::string::npos) << "what is left: a new card";
    EXPECT_TRUE(ui.asked.empty()) << "no PIN is asked for after the safe answer";
    EXPECT_TRUE(fake_->CallsOf("C_Login").empty());

    ui.goOnAtLastTry = true;
    ScriptPinRecords(kReader0, {"01", "01", "03", "01"}); // read again after the operation
    const PinOutcome verified = Controller().RunPinOperation(PinOperation::VerifyPin);
    ASSERT_EQ(ui.questions.size(), 2u);
    EXPECT_NE(ui.questions[1].find("s kodo PUK"), std::string::npos) << "what is left: the PUK";
    EXPECT_EQ(ui.asked, std::vector<std::optional<int>>{1});
    EXPECT_TRUE(verified.Result);
    EXPECT_EQ(fake_->CallsOf("C_Login").size(), 1u);
}

TEST_F(CardControllerTest, ACardPulledWhileItsPinIsAskedForIsSaidAsSuch) {
    Insert(kReader0);
    ASSERT_TRUE(Shows(kReader0));
    ui.inQuestion = [this] {
        fakepcsc::RemoveCard(kReader0);
        ASSERT_TRUE(ShowsNoCard());
    };
    fake_->Calls.clear();
    const PinOutcome outcome = Controller().RunPinOperation(PinOperation::VerifyPin);
    EXPECT_FALSE(outcome.Result);
    EXPECT_EQ(outcome.Text, kCardPulledText);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].first, kCardPulledText);
    EXPECT_TRUE(fake_->CallsOf("C_Login").empty());
}

} // namespace
} // namespace kalvo
