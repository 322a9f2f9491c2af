// kalvo-cli's front end of the card flow: the card session on the command's own thread, its calls under the
// bound with a plain thread wait that sees the stop signals, and the controller that reads the card.
#pragma once

#include "bounded_call.h"
#include "card_controller.h"
#include "card_session.h"
#include "stop_requests.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace kalvo::cli {

// How long one card or token call may take: reading the four PIN records takes milliseconds, and a real
// reader's own time-out gives up well within this.
inline constexpr std::chrono::milliseconds kCardAnswerLimit = BoundedCall::kDefaultLimit;

struct CardFlowOptions {
    std::string PCSCLibrary = kDefaultPCSCLibrary;
    ControllerOptions Controller;
    std::chrono::milliseconds CallLimit = kCardAnswerLimit;
    bool ReaderDetails = false;
    // When to stop, as a signal does (watch --seconds).
    std::optional<std::chrono::steady_clock::time_point> StopAt;
};

class CliCardFlow final : private CardFlowUi {
public:
    explicit CliCardFlow(CardFlowOptions options);
    ~CliCardFlow() override;
    CliCardFlow(const CliCardFlow&) = delete;
    CliCardFlow& operator=(const CliCardFlow&) = delete;

    CardSession& Session() { return *session_; }
    CardController& Controller() { return *controller_; }
    const CardView& View() const { return controller_->View(); }

    // One look at the readers (no monitor), then the card found read as the controller reads it: the first
    // reader in list order holding a recognised card. Without such a card (no service, no reader, no card)
    // and when moduleAlone, the module's own tokens are read. Throws CardCallAbandoned when PC/SC does not
    // answer the look.
    void LookAndRead(bool moduleAlone);
    // True once a stop was asked for (a signal, StopAt).
    bool StopRequested() const;
    // Runs what was posted to this thread for up to wait (watch's loop).
    void RunFor(std::chrono::milliseconds wait);

    // How a PIN operation asks for its secrets (kalvo-cli pin reads them from the terminal).
    std::function<PinAnswer(const PinOperationInfo&)> AskForPins;
    // Where the warning before a secret's last try goes (standard error); kalvo-cli asks no question.
    std::function<void(const std::string&)> Warn;
    // What the reader's keypad is to be given, said before its call (a token with a protected authentication
    // path): nothing is read from standard input then.
    std::function<void(const KeypadGuidance&)> Guide;

private:
    void ShowView(const CardView&) override {}
    void ShowBoxes(const ReportBoxes&) override {}
    PinAnswer AskPins(const PinOperationInfo& operation, std::optional<int> triesLeft) override;
    void ShowPinMessage(const std::string&, bool) override {}
    bool ConfirmLastTry(const PinOperationInfo& operation, const std::string& question) override;
    void GuideKeypad(const KeypadGuidance& guidance) override;

    CardFlowOptions options_;
    StopRequests stopRequests_;
    std::shared_ptr<CallQueue> queue_;
    std::unique_ptr<CardSession> session_;
    std::unique_ptr<CardController> controller_;
};

// One call of a command that needs no session (readers) under the same bound and wait; rethrows the call's
// exception, throws CardCallAbandoned naming step when it gives no answer.
void RunBounded(const std::string& step, std::function<void()> call, std::chrono::milliseconds limit);

// Why a call gave no answer, for a message: "no answer from the card or its reader driver within 10 s
// (step)", or "stopped without the answer of the card or its reader driver (step)".
std::string NoAnswerText(const CardCallAbandoned& abandoned, std::chrono::milliseconds limit);
// "kalvo-cli COMMAND: " and NoAnswerText on err; the status of a failed read.
int AbandonedExit(const CardCallAbandoned& abandoned, std::string_view command, std::ostream& err,
                  std::chrono::milliseconds limit);

// Calls given up that are still inside PC/SC or the module, and monitors given up that have not ended yet:
// the process must end without joining them or running its static destructors.
int CallsLeftRunning();

} // namespace kalvo::cli
