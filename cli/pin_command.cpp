// kalvo-cli pin: one of the six PIN operations, with the PINs asked for and never taken from the command
// line.
#include "card_status.h"
#include "certificate_report.h"
#include "cli_command.h"
#include "pin_operations.h"
#include "pin_prompt.h"
#include "pin_states.h"

#include <memory>
#include <ostream>
#include <sstream>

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
        err << "kalvo-cli pin: vnosa " << action.Second.Label
            << " se ne ujemata; kartici ni bilo nič poslano.\n";
        return Entered::Mismatch;
    }
    return Entered::Complete;
}

int RunPin(Arguments& args, const CommandIo& io) {
    const std::string module = ModuleOption(args);
    const std::string pcscLibrary = PCSCLibraryOption(args);
    const std::vector<std::string> words = args.Words(1);
    if (words.empty()) {
        throw UsageError("no operation given");
    }
    const PinOperationInfo* info = FindPinOperation(words[0]);
    if (info == nullptr) {
        throw UsageError("unknown operation \"" + words[0] + "\"");
    }

    // The operation works on the tokens that a report found, as the window's buttons do. Both run as card
    // work (the module's calls reach the card, which may never answer), and share the module's state with
    // their workers, which may be left behind.
    const auto access = std::make_shared<TokenAccess>();
    const auto built = std::make_shared<CertificateReport>();
    if (const CardWorkResult work = BuildReportWithinLimit(access, module, built, io); !work.finished) {
        return CardWorkExit(work, "pin", io.err, io.cardLimit);
    }
    const CertificateReport& report = *built;
    if (report.Error || !report.RefreshPinStatus) {
        io.err << "kalvo-cli: " << (report.Error ? *report.Error : report.Warnings.front()) << '\n';
        return 1;
    }
    const std::string_view label = info->Qualified ? kQualifiedLabel : kEntryLabel;
    if ((info->Qualified ? access->QualifiedSlot : access->EntrySlot) < 0) {
        io.err << "kalvo-cli: no token labelled \"" << label << "\"\n";
        return 1;
    }

    const auto shared = std::make_shared<std::optional<PinEntry>>(std::in_place);
    std::optional<PinEntry>& entry = *shared;
    switch (ReadEntry(*info->Action, *entry, io.err)) {
    case Entered::Complete:
        break;
    case Entered::Refused:
        return kExitUsage;
    case Entered::Ended:
    case Entered::Mismatch: // as a cancelled dialog: the operation's cancellation message, nothing sent
        entry.reset();
        break;
    }
    const auto ran = std::make_shared<PinOperationResult>();
    const CardWorkResult work = RunCardWork(
        [access, shared, ran, operation = info->Operation,
         step = "running \"" + words[0] + "\" through the module \"" + module + "\""](CardWork& w) {
            w.Step(step);
            *ran = RunPinOperation(*access, operation, *shared);
            return 0;
        },
        io.out, io.err, {.stepLimit = io.cardLimit});
    if (!work.finished) {
        return CardWorkExit(work, "pin", io.err, io.cardLimit);
    }
    const PinOperationResult& result = *ran;
    if (result.Error) {
        io.err << "kalvo-cli: " << PinResultText(result, std::nullopt) << '\n';
        return 1;
    }
    // The states are read before the message, which gives a refused secret's tries as the card has them
    // now, as the window's box does; they are printed after it.
    std::ostringstream states;
    std::optional<TPinStates> read;
    if (result.RefreshPinStatus) {
        PrintFreshPinStates(pcscLibrary, states, io.err, &read);
    }
    std::optional<int> triesLeft;
    if (read && result.Failure) {
        if (const auto& lines = read->Lines[static_cast<std::size_t>(result.Failure->Secret)]) {
            triesLeft = TriesLeft(*lines);
        }
    }
    io.out << PinResultText(result, triesLeft) << '\n' << states.str();
    return result.Succeeded ? 0 : 1;
}

} // namespace

const CliCommand kPinCommand{
    "pin",
    "verify|change|unblock|spin-verify|spin-change|spin-activate [--module PATH] "
    "[--pcsc-library PATH]",
    "a PIN operation, then the PIN states read from the card; PINs are asked for without echo (a new\n"
    "      one twice), or read one a line from a pipe; a PIN the PIN dialog would refuse (not digits, too\n"
    "      short or long) is refused with status 2 before anything reaches the card",
    "Runs one PIN operation on the card's tokens, as the window's buttons do, then prints the PIN\n"
    "states read from the card. PINs are never taken from the command line. A card, reader driver or\n"
    "module that does not answer within 10 s, in the report or the operation, ends the command.\n"
    "\nexit status: 0 done, 1 failed or cancelled, 2 usage or a PIN of the wrong form, 6 no answer\n",
    RunPin};

} // namespace kalvo::cli
