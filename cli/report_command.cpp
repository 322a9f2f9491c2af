// kalvo-cli report: the certificate reports of both tokens as the window's memos hold them, then the warnings.
#include "card_status.h"
#include "certificate_report.h"
#include "cli_command.h"

#include <iostream>

namespace kalvo::cli {
namespace {

void PrintLines(const std::vector<std::string>& lines, bool& first) {
    if (lines.empty()) {
        return;
    }
    if (!first) {
        std::cout << '\n';
    }
    first = false;
    for (const std::string& line : lines) {
        std::cout << line << '\n';
    }
}

int RunReport(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = arguments;
    std::string module;
    std::string error;
    if (!TakeModuleOption(args, module, error) || !args.empty()) {
        std::cerr << "kalvo-cli report: " << (error.empty() ? "unexpected argument \"" + args[0] + "\"" : error)
                  << "\nusage: kalvo-cli report [--module PATH]\n";
        return 2;
    }
    TokenAccess access;
    const CertificateReport report =
        BuildCertificateReport(access, module, LocalWallClockNow(), KALVO_ISSUER_OID_ARC);
    bool first = true;
    PrintLines(report.EntryLines, first);
    PrintLines(report.QualifiedLines, first);
    PrintLines(report.Warnings, first);
    if (report.Error) {
        std::cerr << "kalvo-cli: " << *report.Error << '\n';
        return 1;
    }
    if (!report.RefreshPinStatus) {
        return 1; // the module could not start; its warning is printed above
    }
    if (report.EntrySlot < 0 && report.QualifiedSlot < 0) {
        // What the window's status bar keeps showing in this case, and why, for a script to tell apart.
        const Pkcs11Storage& storage = *access.TokenStorage;
        int withToken = 0;
        for (int i = 0; i < storage.SlotCount(); ++i) {
            withToken += storage.Slot(i).TokenPresent ? 1 : 0;
        }
        std::cout << kInsertCard << '\n';
        std::cerr << "kalvo-cli report: no token labelled \"" << kEntryLabel << "\" or \"" << kQualifiedLabel
                  << "\" (" << storage.SlotCount() << " slots, " << withToken << " with a token)\n";
        return kExitNoCard;
    }
    return 0;
}

const CliCommandRegistrar registrar{
    {"report", "[--module PATH]", "certificates of the HPC-Entry and HPC-Qualified tokens, with expiry warnings",
     RunReport}};

} // namespace
} // namespace kalvo::cli
