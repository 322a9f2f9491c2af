// kalvo-cli's card flow: the session on the command's thread, posted calls run from its queue.
#include "card_flow.h"

#include "cli_command.h"

#include <utility>

namespace kalvo::cli {
namespace {

// Captures stopAt by value, so the returned check can outlive its caller. With nullopt only a stop
// request ends the wait; a deadline counts as reached at the exact instant.
std::function<bool()> StopCheck(std::optional<std::chrono::steady_clock::time_point> stopAt) {
    return [stopAt] {
        return StopRequests::Requested() || (stopAt && std::chrono::steady_clock::now() >= *stopAt);
    };
}

} // namespace

CliCardFlow::CliCardFlow(CardFlowOptions options)
    : options_(std::move(options)), queue_(std::make_shared<CallQueue>()) {
    SessionHost host;
    // The lambda shares ownership of the queue, so a call posted late still finds one even if the
    // flow is gone.
    host.Post = [queue = queue_](std::function<void()> call) { queue->Post(std::move(call)); };
    host.MakeWait = [stop = StopCheck(options_.StopAt)] { return std::make_unique<ThreadCallWait>(stop); };
    // This thread keeps the deadline and sees the signals whatever a driver does: the polls are bounded too.
    host.BoundHandOvers = true;
    host.ReaderDetails = options_.ReaderDetails;
    session_ = std::make_unique<CardSession>(std::move(host), options_.PCSCLibrary);
    session_->SetCallLimit(options_.CallLimit);
    // CardFlowUi is a private base, so the conversion has to happen here, inside a member;
    // make_unique could not do it.
    CardFlowUi& ui = *this;
    controller_ = std::make_unique<CardController>(*session_, options_.Controller, ui);
    session_->AddListener(controller_->Events());
}

CliCardFlow::~CliCardFlow() {
    // The controller was built on *session_, so it goes first. Both end while this object's
    // overrides and queue_ still exist.
    controller_.reset();
    session_.reset();
}

void CliCardFlow::LookAndRead(bool moduleAlone) {
    session_->Look();
    session_->DeliverPending();
    // An abandoned read also leaves no card to show, so it is ruled out here, as is a session that
    // has a current reader. The empty name asks for the module's own tokens.
    if (moduleAlone && View().Absent && !controller_->LastAbandoned() &&
        session_->Card().CurrentReaderName.empty())
        controller_->ReadCard("");
}

bool CliCardFlow::StopRequested() const {
    return StopCheck(options_.StopAt)();
}

void CliCardFlow::RunFor(std::chrono::milliseconds wait) {
    queue_->RunFor(wait);
}

PinAnswer CliCardFlow::AskPins(const PinOperationInfo& operation, std::optional<int>) {
    if (AskForPins)
        return AskForPins(operation);
    // Without a handler the operation is aborted and no PIN is supplied.
    PinAnswer answer;
    answer.Abort = true;
    return answer;
}

// If the closing sentence is not found, rfind gives npos and the whole question is passed on. The
// answer is true even when Warn is unset.
bool CliCardFlow::ConfirmLastTry(const PinOperationInfo&, const std::string& question) {
    // The question's last sentence asks; a command goes on, and says what the try risks.
    if (Warn)
        Warn(question.substr(0, question.rfind(" Želite nadaljevati?")));
    return true;
}

void CliCardFlow::GuideKeypad(const KeypadGuidance& guidance) {
    if (Guide)
        Guide(guidance);
}

// No CliCardFlow exists here, so the function holds its own StopRequests while it waits.
void RunBounded(const std::string& step, std::function<void()> call, std::chrono::milliseconds limit) {
    const StopRequests stopRequests;
    BoundedCall bound(limit);
    ThreadCallWait wait(StopCheck(std::nullopt));
    const BoundedCall::Outcome outcome = bound.Run(std::move(call), wait);
    if (outcome != BoundedCall::Outcome::Done)
        throw CardCallAbandoned(outcome, step);
}

std::string NoAnswerText(const CardCallAbandoned& abandoned, std::chrono::milliseconds limit) {
    const std::string step = abandoned.Step().empty() ? "" : " (" + abandoned.Step() + ")";
    if (!abandoned.TimedOut())
        return "stopped without the answer of the card or its reader driver" + step;
    // Whole seconds print as seconds: 10000 ms gives "10 s", 1500 ms gives "1500 ms".
    const std::string within = limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s"
                                                         : std::to_string(limit.count()) + " ms";
    return "no answer from the card or its reader driver within " + within + step;
}

int AbandonedExit(const CardCallAbandoned& abandoned, std::string_view command, std::ostream& err,
                  std::chrono::milliseconds limit) {
    err << "kalvo-cli " << command << ": " << NoAnswerText(abandoned, limit) << '\n';
    return kExitReadFailed;
}

// Both counts come from static functions, so this can still be asked after the flow is destroyed.
int CallsLeftRunning() {
    return BoundedCall::AbandonedCallsRunning() + TPCSC::AbandonedMonitorsRunning();
}

} // namespace kalvo::cli
