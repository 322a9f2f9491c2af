// kalvo-cli report: the certificate reports of both tokens as the window's memos hold them, then the warnings.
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
    return report.RefreshPinStatus ? 0 : 1;
}

const CliCommandRegistrar registrar{
    {"report", "[--module PATH]", "certificates of the HPC-Entry and HPC-Qualified tokens, with expiry warnings",
     RunReport}};

} // namespace
} // namespace kalvo::cli
