// kalvo-cli readers: every PC/SC reader with its card state, ATR, the card it is (if known) and the reader's details.
#include "card_status.h"
#include "cli_command.h"
#include "pcsc.h"

#include <iostream>
#include <memory>

namespace kalvo::cli {
namespace {

constexpr const char* kUsage = "usage: kalvo-cli readers [--json] [--pcsc-library PATH]\n";

std::string KnownCard(const std::string& atr) {
    const int row = FindATR(atr);
    if (row == 0)
        return atr.empty() ? "" : "unknown card";
    const tATR& known = KnownATRs[static_cast<std::size_t>(row - 1)];
    return std::string(known.tip) + ", version " + std::string(known.verzija);
}

int RunReaders(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = arguments;
    if (TakeFlag(args, "--help")) {
        std::cout << kUsage
                  << "\nLists every PC/SC reader with its card state, the card's ATR and what card it is, and the\n"
                     "reader's vendor, name, driver and firmware versions and serial number.\n"
                     "\nexit status: 0 listed (also when there is no reader), 2 usage, 3 no PC/SC service\n";
        return 0;
    }
    const bool json = TakeFlag(args, "--json");
    std::string library;
    std::string error;
    if (!TakePCSCLibraryOption(args, library, error) || !args.empty()) {
        std::cerr << "kalvo-cli readers: " << (error.empty() ? "unexpected argument \"" + args[0] + "\"" : error)
                  << '\n'
                  << kUsage;
        return kExitUsage;
    }
    TPCSC pcsc(std::make_shared<CallQueue>(), library);
    if (!pcsc.Valid()) {
        std::cerr << "kalvo-cli readers: no PC/SC service"
                  << (pcsc.PCSCRaw().Valid() ? ": the PC/SC daemon is not running"
                                             : ": cannot load " + pcsc.PCSCRaw().LibraryName())
                  << '\n';
        return kExitNoService;
    }
    pcsc.Refresh();

    nlohmann::json list = nlohmann::json::array();
    for (const TPCSCReader* r : pcsc.Readers()) {
        const std::string atr = r->ATRasString();
        const std::string driver = std::to_string(r->DrvMajor()) + "." + std::to_string(r->DrvMinor());
        const std::string firmware = std::to_string(r->FirmwareMajor()) + "." + std::to_string(r->FirmwareMinor());
        if (json) {
            nlohmann::json j{{"name", r->ReaderName()},      {"state", CardStateName(r->CardState())},
                             {"atr", atr},                   {"hpc", IsHpcATR(atr)},
                             {"knownRow", FindATR(atr)},     {"vendor", r->VendorName()},
                             {"displayName", r->DisplayName()}, {"driverVersion", driver},
                             {"firmwareVersion", firmware}, {"serial", r->Serial()}};
            if (const int row = FindATR(atr); row != 0) {
                j["kind"] = KnownATRs[static_cast<std::size_t>(row - 1)].tip;
                j["version"] = KnownATRs[static_cast<std::size_t>(row - 1)].verzija;
            }
            list.push_back(std::move(j));
            continue;
        }
        std::cout << r->ReaderName() << '\n' << "  state: " << CardStateName(r->CardState()) << '\n';
        if (!atr.empty())
            std::cout << "  ATR: " << atr << " (" << KnownCard(atr) << (IsHpcATR(atr) ? ", accepted" : "") << ")\n";
        std::cout << "  vendor: " << r->VendorName() << '\n'
                  << "  display name: " << r->DisplayName() << '\n'
                  << "  driver: " << driver << ", firmware: " << firmware << '\n'
                  << "  serial: " << r->Serial() << '\n';
    }
    if (json)
        std::cout << list.dump(2) << '\n';
    else if (pcsc.Readers().empty())
        std::cout << "no reader\n";
    return 0;
}

const CliCommandRegistrar registrar{{"readers", "[--json] [--pcsc-library PATH]",
                                     "each PC/SC reader with its card state, ATR and reader details", RunReaders}};

} // namespace
} // namespace kalvo::cli
