// kalvo-cli readers: every PC/SC reader with its card state, ATR, the card it is (if known) and the reader's
// details.
#include "card_status.h"
#include "cli_command.h"
#include "pcsc.h"

#include <iostream>
#include <memory>
#include <sstream>

namespace kalvo::cli {
namespace {

// An ATR that FindKnownCard does not list gives "unknown card", but an empty ATR gives an empty
// text, so a reader without a card is not said to hold an unknown one.
std::string KnownCard(const std::string& atr) {
    const tATR* known = FindKnownCard(atr);
    if (known == nullptr)
        return atr.empty() ? "" : "unknown card";
    return std::string(known->tip) + ", version " + std::string(known->verzija);
}

// What the listing gives; written out by the command's thread, never by a call that was given up.
struct Listing {
    int exit = 0;
    std::string out;
    std::string err;
};

int ListReaders(const std::string& library, bool json, Listing& work) {
    TPCSC pcsc(std::make_shared<CallQueue>(), library);
    if (!pcsc.Valid()) {
        work.err = "kalvo-cli readers: " + NoServiceText(pcsc) + '\n';
        return kExitNoService;
    }
    pcsc.Refresh();

    std::ostringstream out;
    nlohmann::json list = nlohmann::json::array();
    for (const TPCSCReader* r : pcsc.Readers()) {
        const std::string atr = r->ATRasString();
        const std::string driver = std::to_string(r->DrvMajor()) + "." + std::to_string(r->DrvMinor());
        const std::string firmware =
            std::to_string(r->FirmwareMajor()) + "." + std::to_string(r->FirmwareMinor());
        if (json) {
            nlohmann::json j{{"name", r->ReaderName()},
                             {"state", CardStateName(r->CardState())},
                             {"atr", atr},
                             {"hpc", IsHpcATR(atr)},
                             {"knownRow", FindATR(atr)},
                             {"vendor", r->VendorName()},
                             {"displayName", r->DisplayName()},
                             {"driverVersion", driver},
                             {"firmwareVersion", firmware},
                             {"serial", r->Serial()}};
            if (const tATR* known = FindKnownCard(atr)) {
                j["kind"] = known->tip;
                j["version"] = known->verzija;
            }
            list.push_back(std::move(j));
            continue;
        }
        out << r->ReaderName() << '\n' << "  state: " << CardStateName(r->CardState()) << '\n';
        if (!atr.empty())
            out << "  ATR: " << atr << " (" << KnownCard(atr) << (IsHpcATR(atr) ? ", accepted" : "") << ")\n";
        out << "  vendor: " << r->VendorName() << '\n'
            << "  display name: " << r->DisplayName() << '\n'
            << "  driver: " << driver << ", firmware: " << firmware << '\n'
            << "  serial: " << r->Serial() << '\n';
    }
    if (json)
        out << DumpJson(list) << '\n';
    else if (pcsc.Readers().empty())
        out << "no reader\n";
    work.out = out.str();
    return 0;
}

int RunReaders(Arguments& args, const CommandIo& io) {
    const bool json = args.Flag("--json");
    const std::string library = PCSCLibraryOption(args);
    args.Words(0);
    // Shared with the call, which may be given up while it waits for a driver.
    const auto listing = std::make_shared<Listing>();
    try {
        RunBounded(
            "listing the readers and reading their details",
            [library, json, listing] { listing->exit = ListReaders(library, json, *listing); }, io.cardLimit);
    } catch (const CardCallAbandoned& e) {
        return AbandonedExit(e, "readers", io.err, io.cardLimit);
    }
    io.out << listing->out;
    io.err << listing->err;
    return listing->exit;
}

} // namespace

const CliCommand kReadersCommand{
    "readers", "[--json] [--pcsc-library PATH]",
    "each PC/SC reader with its card state, ATR and reader details",
    "Lists every PC/SC reader with its card state, the card's ATR and what card it is, and the\n"
    "reader's vendor, name, driver and firmware versions and serial number. A card or reader driver\n"
    "that does not answer within 10 s ends the command as a failed read.\n"
    "\nexit status: 0 listed (also when there is no reader), 2 usage, 3 no PC/SC service, 6 no answer\n",
    RunReaders};

} // namespace kalvo::cli
