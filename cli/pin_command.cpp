// kalvo-cli pin: one of the six PIN operations, with the PINs asked for and never taken from the command
// line.
#include "card_status.h"
#include "certificate_report.h"
#include "cli_command.h"
#include "pin_operations.h"
#include "pin_prompt.h"

#include <chrono>
#include <ostream>

namespace kalvo::cli {
namespace {

enum class Entered { Complete, Ended, Refused, Mismatch };

// One secret for a field of the dialog's row, refused (with the reason on standard error) when the dialog
// would not have taken it, so that nothing of the wrong form reaches the module or spends a try.
Entered ReadField(const PinField& field, SecretText& pin, std::ostream& err) {
    if (!ReadPin(field.Label, pin)) {
        return Entered::Ended;
    }
    if (const std::optional<std::string> refusal = PinFieldRefusal(field, pin.View())) {
        err << "kalvo-cli pin: " << *refusal << '\n';
        return Entered::Refused;
    }
    return Entered::Complete;
}

// The secrets the operation's dialog asks for. The second field of every two-field operation is a new PIN
// or SPIN, which the dialog has typed twice; at a terminal it is asked twice too, as passwd does, because a
// typo there can lock a signature PIN for good. Lines from a pipe are read once each: a script states the
// value it means.
Entered ReadEntry(const PinAction& action, PinEntry& entry, std::ostream& err) {
    Entered read = ReadField(action.First, entry.Pin1, err);
    if (read != Entered::Complete || !action.TwoFields()) {
        return read;
    }
    read = ReadField(action.Second, entry.Pin2, err);
    if (read != Entered::Complete || !PromptsAtTerminal()) {
        return read;
    }
    SecretText again;
    const std::string repeat = std::string(action.Second.Label) + " (ponovno)";
    if (!ReadPin(repeat, again)) {
        return Entered::Ended;
    }
    if (again.View() != entry.Pin2.View()) {
        err << "kalvo-cli pin: vnosa »" << action.Second.Label
            << "« se ne ujemata; kartici ni bilo nič poslano.\n";
        return Entered::Mismatch;
    }
    return Entered::Complete;
}

int RunPin(Arguments& args, const CommandIo& io) {
    const std::string module = ModuleOption(args);
    CardFlowOptions options;
    options.PCSCLibrary = PCSCLibraryOption(args);
    const bool ignoreKeypad = args.Flag("--ignore-keypad");
    const std::vector<std::string> words = args.Words(1);
    if (words.empty()) {
        throw UsageError("no operation given");
    }
    const PinOperationInfo* info = FindPinOperation(words[0]);
    if (info == nullptr) {
        throw UsageError("unknown operation \"" + words[0] + "\"");
    }

    // The operation works on the tokens that a report found, as the window's buttons do: the card in the
    // first reader that holds one, or the module's own tokens when no reader holds a card.
    options.CallLimit = io.cardLimit;
    options.Controller = ReportOptions(module);
    options.Controller.Scope = {.Report = true, .PinStates = true, .Certificates = false};
    options.Controller.IgnoreKeypad = ignoreKeypad;
    CliCardFlow flow(std::move(options));
    try {
        flow.LookAndRead(true);
    } catch (const CardCallAbandoned& e) {
        return AbandonedExit(e, "pin", io.err, io.cardLimit);
    }
    if (const auto& abandoned = flow.Controller().LastAbandoned())
        return AbandonedExit(*abandoned, "pin", io.err, io.cardLimit);
    const CertificateReport& report = flow.View().Report;
    if (report.Error || !report.RefreshPinStatus) {
        io.err << "kalvo-cli: " << (report.Error ? *report.Error : report.Warnings.front()) << '\n';
        return 1;
    }
    const std::string_view label = info->Qualified ? kQualifiedLabel : kEntryLabel;
    if ((info->Qualified ? report.QualifiedSlot : report.EntrySlot) < 0) {
        io.err << "kalvo-cli: no token labelled \"" << label << "\"\n";
        return 1;
    }

    bool refused = false;
    flow.AskForPins = [&io, &refused](const PinOperationInfo& operation) {
        PinAnswer answer;
        answer.Entry.emplace();
        switch (ReadEntry(*operation.Action, *answer.Entry, io.err)) {
        case Entered::Complete:
            break;
        case Entered::Refused:
            refused = true;
            answer.Abort = true;
            break;
        case Entered::Ended:
        case Entered::Mismatch: // as a cancelled dialog: the operation's cancellation message, nothing sent
            answer.Entry.reset();
            break;
        }
        return answer;
    };
    flow.Warn = [&io](const std::string& warning) { io.err << "kalvo-cli pin: " << warning << '\n'; };
    // A reader with a keypad: the codes go from its keys to the card, never through this program or its
    // input.
    flow.Guide = [&io](const KeypadGuidance& guidance) {
        io.err << "kalvo-cli pin: " << guidance.Instruction << " Čitalnik čaka na kodo (največ "
               << std::chrono::duration_cast<std::chrono::seconds>(guidance.Limit).count() << " s).\n";
        io.err.flush();
    };
    const PinOutcome outcome = flow.Controller().RunPinOperation(info->Operation);
    if (outcome.Aborted)
        return refused ? kExitUsage : 1;
    if (outcome.Abandoned)
        return AbandonedExit(*outcome.Abandoned, "pin", io.err, io.cardLimit);
    if (!outcome.Result) { // nothing was sent (the card went)
        io.err << "kalvo-cli: " << outcome.Text << '\n';
        return 1;
    }
    const PinOperationResult& result = *outcome.Result;
    if (result.Error) {
        io.err << "kalvo-cli: " << outcome.Text << '\n';
        return 1;
    }
    io.out << outcome.Text << '\n';
    // The tries and states come from the card itself, read after the operation, as the window shows them.
    if (result.RefreshPinStatus) {
        const std::string reason = NoCardReason(flow);
        if (!reason.empty()) {
            io.err << "kalvo-cli: PIN states not read: " << reason << '\n';
        } else {
            CardStatus status;
            status.ReaderName = flow.View().Reader;
            if (outcome.States)
                status.States = *outcome.States;
            PrintPinLines(status, io.out);
            if (const std::string missing = MissingSecrets(status); !missing.empty())
                io.err << "kalvo-cli: PIN states not read: read failed: " << missing
                       << " could not be read from the card in " << status.ReaderName << '\n';
        }
    }
    return result.Succeeded ? 0 : 1;
}

} // namespace

const CliCommand kPinCommand{
    "pin",
    "verify|change|unblock|spin-verify|spin-change|spin-activate [--module PATH] "
    "[--pcsc-library PATH] [--ignore-keypad]",
    "a PIN operation, then the PIN states read from the card; PINs are asked for without echo (a new\n"
    "      one twice), or read one a line from a pipe; a PIN the PIN dialog would refuse (not digits, too\n"
    "      short or long) is refused with status 2 before anything reaches the card",
    "Runs one PIN operation on the card's tokens, as the window's buttons do, then prints the PIN\n"
    "states read from the card. PINs are never taken from the command line. A card, reader driver or\n"
    "module that does not answer within 10 s, in the report or the operation, ends the command.\n"
    "On a reader with a PIN keypad (a token with a protected authentication path) the PINs are typed\n"
    "on the reader, as the command says, and nothing is read from standard input; the reader may wait\n"
    "for them up to 60 s. --ignore-keypad asks for them here all the same, for a reader that claims a\n"
    "keypad it does not have.\n"
    "\nexit status: 0 done, 1 failed or cancelled, 2 usage or a PIN of the wrong form, 6 no answer\n",
    RunPin};

} // namespace kalvo::cli
