// kalvo-cli pin: one of the six PIN operations, with the PINs asked for and never taken from the command line.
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
    std::cerr << "usage: kalvo-cli pin verify|change|unblock|spin-verify|spin-change|spin-activate [--module PATH]\n"
                 "                     [--pcsc-library PATH]\n";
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
    if (!ReadPin(info->Action->First.Label, entry->Pin1) ||
        (info->Action->TwoFields() && !ReadPin(info->Action->Second.Label, entry->Pin2))) {
        entry.reset();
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

const CliCommandRegistrar registrar{{"pin",
                                     "verify|change|unblock|spin-verify|spin-change|spin-activate [--module PATH] "
                                     "[--pcsc-library PATH]",
                                     "a PIN operation, then the PIN states read from the card; PINs are asked for without echo,\n"
                                     "      or read one a line from a pipe",
                                     RunPin}};

} // namespace
} // namespace kalvo::cli
