// kalvo-cli report: the certificate reports of both tokens as the window's memos hold them, then the
// warnings.
#include "card_status.h"
#include "certificate_report.h"
#include "cli_command.h"

#include <iostream>
#include <memory>
#include <sstream>

namespace kalvo::cli {
namespace {

void PrintLines(const std::vector<std::string>& lines, bool& first, std::ostream& out) {
    if (lines.empty()) {
        return;
    }
    if (!first) {
        out << '\n';
    }
    first = false;
    for (const std::string& line : lines) {
        out << line << '\n';
    }
}

int RunReport(Arguments& args, const CommandIo& io) {
    const std::string module = ModuleOption(args);
    CardFlowOptions options;
    options.PCSCLibrary = PCSCLibraryOption(args);
    args.Words(0);
    options.CallLimit = io.cardLimit;
    options.Controller = ReportOptions(module);
    options.Controller.Scope = {.Report = true, .PinStates = false, .Certificates = false};
    CliCardFlow flow(std::move(options));
    try {
        flow.LookAndRead(true);
    } catch (const CardCallAbandoned& e) {
        return AbandonedExit(e, "report", io.err, io.cardLimit);
    }
    if (const auto& abandoned = flow.Controller().LastAbandoned())
        return AbandonedExit(*abandoned, "report", io.err, io.cardLimit);
    const CertificateReport& report = flow.View().Report;
    bool first = true;
    PrintLines(report.EntryLines, first, io.out);
    PrintLines(report.QualifiedLines, first, io.out);
    PrintLines(report.Warnings, first, io.out);
    if (report.Error) {
        io.err << "kalvo-cli: " << *report.Error << '\n';
        return 1;
    }
    if (!report.RefreshPinStatus) {
        return 1; // the module could not start; its warning is printed above
    }
    if (report.EntrySlot < 0 && report.QualifiedSlot < 0) {
        // What the window's status bar keeps showing in this case, and why, for a script to tell apart.
        io.out << kInsertCard << '\n';
        io.err << "kalvo-cli report: "
               << (report.Unmatched ? *report.Unmatched
                                    : NoCardTokenReason(*flow.Session().Tokens().TokenStorage))
               << '\n';
        return kExitNoCard;
    }
    return 0;
}

} // namespace

ControllerOptions ReportOptions(const std::string& module) {
    ControllerOptions options;
    options.ModulePath = module;
    options.IssuerOidArc = KALVO_ISSUER_OID_ARC;
    options.ReadReport = BuildCertificateReport;
    return options;
}

std::string NoCardTokenReason(const Pkcs11Storage& storage) {
    int withToken = 0;
    for (int i = 0; i < storage.SlotCount(); ++i) {
        withToken += storage.Slot(i).TokenPresent ? 1 : 0;
    }
    return "no token labelled \"" + std::string(kEntryLabel) + "\" or \"" + std::string(kQualifiedLabel) +
           "\" (" + std::to_string(storage.SlotCount()) + " slots, " + std::to_string(withToken) +
           " with a token)";
}

const CliCommand kReportCommand{
    "report", "[--module PATH] [--pcsc-library PATH]",
    "certificates of the HPC-Entry and HPC-Qualified tokens, with expiry warnings",
    "Prints the HPC-Entry report, an empty line, the HPC-Qualified report, an empty line and the\n"
    "warnings, each as the window shows them, from the middleware's PKCS#11 module: only the tokens\n"
    "of the card in the first reader that holds one, or the module's own when no reader holds a card.\n"
    "A card, reader driver or module that does not answer within 10 s ends the command as a failed read.\n"
    "\nexit status: 0 both reports, 1 failed, 2 usage, 5 no token of the card, 6 no answer\n",
    RunReport};

} // namespace kalvo::cli
