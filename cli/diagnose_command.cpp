// kalvo-cli diagnose: the helpdesk's report: the program and the system, the PC/SC service and its readers,
// the middleware's module, the card as the card flow reads it, its certificates and the stores that hold
// their issuer, and the settings in use; personal data masked unless --unmasked, and never a PIN.
#include "cli_command.h"
#include "collect.h"
#include "kept_card.h"

#include <iostream>

namespace kalvo::cli {
namespace {

int RunDiagnose(Arguments& args, const CommandIo& io) {
    const bool json = args.Flag("--json");
    const bool unmasked = args.Flag("--unmasked");
    const std::string module = ModuleOption(args);
    const std::string pcscLibrary = PCSCLibraryOption(args);
    args.Words(0);

    using namespace diagnostics;
    DiagnosticsReport report;
    AddProgram(report, "kalvo-cli", KALVO_VERSION);
    const StepRunner bounded = [limit = io.cardLimit](const std::string& step, std::function<void()> work) {
        RunBounded(step, std::move(work), limit);
    };
    AddProbedPcsc(report, pcscLibrary, bounded);
    // The module is looked at on its own before the card flow loads it, and let go again.
    AddProbedModule(report, module, bounded);

    // The card through the controller, as the window reads it: the report, the PIN records, the
    // certificates and the issuer check over the user's stores.
    CardFlowOptions options;
    options.PCSCLibrary = pcscLibrary;
    options.CallLimit = io.cardLimit;
    options.Controller = ReportOptions(module);
    options.Controller.Scope = {.Report = true, .PinStates = true, .Certificates = true};
    options.Controller.ReadCertificates = ReadTokenCertificates;
    options.Controller.CheckIssuers = [](const std::vector<TBytes>& ders) {
        return truststore::CheckIssuersInUserStores(ders);
    };
    CardFacts card;
    std::optional<CliCardFlow> flow;
    try {
        flow.emplace(std::move(options));
        flow->LookAndRead(true);
        if (const auto& abandoned = flow->Controller().LastAbandoned())
            card.Reason = NoAnswerText(*abandoned, io.cardLimit);
        const CardView& view = flow->View();
        card.View = &view;
        if (!view.Reader.empty()) {
            if (TPCSC* pcsc = flow->Session().PCSC())
                if (TPCSCReader* reader = pcsc->GetPCSCReader(view.Reader))
                    card.Atr = reader->ATRasString();
            card.Version = flow->Session().Card().CardVersion;
        }
        if (view.Absent && card.Reason.empty())
            card.Reason = view.Report.Unmatched
                              ? *view.Report.Unmatched
                              : (view.Status.empty() ? std::string(kInsertCard) : view.Status);
    } catch (const CardCallAbandoned& e) {
        card.View = nullptr;
        card.Reason = NoAnswerText(e, io.cardLimit);
    } catch (const std::exception& e) {
        card.View = nullptr;
        card.Reason = e.what();
    }
    AddCard(report, card);
    AddSettings(report, {{"Knjižnica PC/SC", pcscLibrary},
                         {"Modul PKCS#11", module},
                         {"Lok OID izdajatelja", KALVO_ISSUER_OID_ARC},
                         {"Omejitev klica kartice", std::to_string(io.cardLimit.count()) + " ms"}});
    AddReminder(report, reminder::DefaultStorePath());
    io.out << (json ? ReportJson(report, !unmasked) : ReportText(report, !unmasked));
    return 0;
}

} // namespace

const CliCommand kDiagnoseCommand{
    "diagnose", "[--json] [--unmasked] [--module PATH] [--pcsc-library PATH]",
    "one report for the helpdesk: system, PC/SC, readers, card, module, certificates, trust stores",
    "Prints the program's version and the system; whether the PC/SC service runs; every reader with the\n"
    "PIN keypad and display it reports (PC/SC part 10); the card's ATR, recognised version and the tries\n"
    "and states of its four secrets; the middleware's module, its C_GetInfo and each slot's token; every\n"
    "certificate's validity and key usage and the user's trust stores that hold its issuer; the settings\n"
    "in use. A step that fails is a line saying so (\"NAPAKA: \"), and the report goes on. Names and\n"
    "serial numbers are masked unless --unmasked; no PIN is ever in it. --json prints the same as JSON.\n"
    "\nexit status: 0 the report, 2 usage\n",
    RunDiagnose};

} // namespace kalvo::cli
