// kalvo-cli pin: one of the six PIN operations, with the PINs asked for and never taken from the command
// line.
#include "card_status.h"
#include "certificate_report.h"
#include "cli_command.h"
#include "pin_operations.h"
#include "pin_prompt.h"
#include "pin_states.h"

#include <iostream>

namespace kalvo::cli {
namespace {

void Usage() {
    std::cerr << "usage: kalvo-cli pin verify|change|unblock|spin-verify|spin-change|spin-activate [--module "
                 "PATH]\n"
                 "                     [--pcsc-library PATH]\n";
}

enum class Entered { Complete, Ended, Refused, Mismatch };

// One secret for a field of the dialog's row, refused (with the reason on standard error) when the dialog
// would not have taken it, so that nothing of the wrong form reaches the module or spends a try.
Entered ReadField(const PinField& field, SecretText& pin) {
    if (!ReadPin(field.Label, pin)) {
        return Entered::Ended;
    }
    if (const std::optional<std::string> refusal = PinFieldRefusal(field, pin.View())) {
        std::cerr << "kalvo-cli pin: " << *refusal << '\n';
        return Entered::Refused;
    }
    return Entered::Complete;
}

// The secrets the operation's dialog asks for. The second field of every two-field operation is a new PIN
// or SPIN, which no field repeats in the dialog; at a terminal it is asked twice, as passwd does, because a
// typo there can lock a signature PIN for good. Lines from a pipe are read once each: a script states the
// value it means.
Entered ReadEntry(const PinAction& action, PinEntry& entry) {
    Entered read = ReadField(action.First, entry.Pin1);
    if (read != Entered::Complete || !action.TwoFields()) {
        return read;
    }
    read = ReadField(action.Second, entry.Pin2);
    if (read != Entered::Complete || !PromptsAtTerminal()) {
        return read;
    }
    SecretText again;
    const std::string repeat = std::string(action.Second.Label) + " (ponovno)";
    if (!ReadPin(repeat, again)) {
        return Entered::Ended;
    }
    if (again.View() != entry.Pin2.View()) {
        std::cerr << "kalvo-cli pin: vnosa " << action.Second.Label
                  << " se ne ujemata; kartici ni bilo nič poslano.\n";
        return Entered::Mismatch;
    }
    return Entered::Complete;
}

int RunPin(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = arguments;
    std::string module;
    std::string pcscLibrary;
    std::string error;
    if (!TakeModuleOption(args, module, error) || !TakePCSCLibraryOption(args, pcscLibrary, error) ||
        args.size() != 1) {
        if (!error.empty()) {
            std::cerr << "kalvo-cli pin: " << error << '\n';
        }
        Usage();
        return 2;
    }
    const PinOperationInfo* info = FindPinOperation(args[0]);
    if (info == nullptr) {
        std::cerr << "kalvo-cli pin: unknown operation \"" << args[0] << "\"\n";
        Usage();
        return 2;
    }

    // The operation works on the tokens that a report found, as the window's buttons do.
    TokenAccess access;
    const CertificateReport report =
        BuildCertificateReport(access, module, LocalWallClockNow(), KALVO_ISSUER_OID_ARC);
    if (report.Error || !report.RefreshPinStatus) {
        std::cerr << "kalvo-cli: " << (report.Error ? *report.Error : report.Warnings.front()) << '\n';
        return 1;
    }
    const std::string_view label = info->Qualified ? kQualifiedLabel : kEntryLabel;
    if ((info->Qualified ? access.QualifiedSlot : access.EntrySlot) < 0) {
        std::cerr << "kalvo-cli: no token labelled \"" << label << "\"\n";
        return 1;
    }

    std::optional<PinEntry> entry(std::in_place);
    switch (ReadEntry(*info->Action, *entry)) {
    case Entered::Complete:
        break;
    case Entered::Refused:
        return kExitUsage;
    case Entered::Ended:
    case Entered::Mismatch: // as a cancelled dialog: the operation's cancellation message, nothing sent
        entry.reset();
        break;
    }
    const PinOperationResult result = RunPinOperation(access, info->Operation, entry);
    if (result.Error) {
        std::cerr << "kalvo-cli: " << *result.Error << '\n';
        return 1;
    }
    std::cout << *result.Message << '\n';
    if (result.RefreshPinStatus) {
        PrintFreshPinStates(pcscLibrary, std::cout, std::cerr);
    }
    return result.Succeeded ? 0 : 1;
}

const CliCommandRegistrar registrar{
    {"pin",
     "verify|change|unblock|spin-verify|spin-change|spin-activate [--module PATH] "
     "[--pcsc-library PATH]",
     "a PIN operation, then the PIN states read from the card; PINs are asked for without echo (a new\n"
     "      one twice), or read one a line from a pipe; a PIN the PIN dialog would refuse (not digits, too\n"
     "      short or long) is refused with status 2 before anything reaches the card",
     RunPin}};

} // namespace
} // namespace kalvo::cli
