// kalvo-cli watch: runs the reader manager and prints each notification with a millisecond timestamp.
#include "card_status.h"
#include "cli_command.h"
#include "hex.h"
#include "pcsc.h"

#include <csignal>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

namespace kalvo::cli {
namespace {

constexpr const char* kUsage = "usage: kalvo-cli watch [--seconds N] [--pcsc-library PATH]\n";

volatile std::sig_atomic_t gStop = 0;
extern "C" void OnStopSignal(int) { gStop = 1; }

// Local wall-clock time as HH:MM:SS.mmm.
std::string Timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&t, &local);
    std::ostringstream out;
    out << std::put_time(&local, "%H:%M:%S") << '.' << std::setw(3) << std::setfill('0') << ms;
    return out.str();
}

void Print(const std::string& what, const std::string& reader, const std::string& extra = {}) {
    // Flushed per line, so that a script reading a pipe sees each notification when it happens.
    std::cout << Timestamp() << ' ' << what << " \"" << reader << '"' << (extra.empty() ? "" : " ") << extra
              << std::endl;
}

int RunWatch(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = arguments;
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
        std::cout << kUsage
                  << "\nRuns the reader monitor as Kalvo does and prints each notification as it is delivered:\n"
                     "reader-found, reader-removed, card-state (delivered at once), card-inserted with the ATR,\n"
                     "card-removed, card-error. Runs until interrupted, or for N seconds.\n"
                     "\nexit status: 0 ended, 2 usage, 3 no PC/SC library\n";
        return 0;
    }
    std::string library;
    std::string error;
    double seconds = -1;
    if (!TakePCSCLibraryOption(args, library, error)) {
        std::cerr << "kalvo-cli watch: " << error << '\n' << kUsage;
        return kExitUsage;
    }
    for (auto it = args.begin(); it != args.end();) {
        if (*it == "--seconds" && it + 1 != args.end()) {
            try {
                std::size_t used = 0;
                seconds = std::stod(*(it + 1), &used);
                if (used != (it + 1)->size() || seconds < 0)
                    throw std::invalid_argument("seconds");
            } catch (const std::exception&) {
                std::cerr << "kalvo-cli watch: --seconds needs a number of seconds\n" << kUsage;
                return kExitUsage;
            }
            it = args.erase(it, it + 2);
        } else {
            std::cerr << "kalvo-cli watch: unexpected argument \"" << *it << "\"\n" << kUsage;
            return kExitUsage;
        }
    }

    auto runner = std::make_shared<CallQueue>();
    TPCSC pcsc(runner, library);
    if (!pcsc.PCSCRaw().Valid()) {
        std::cerr << "kalvo-cli watch: no PC/SC service: cannot load " << library << '\n';
        return kExitNoService;
    }
    if (!pcsc.Valid())
        std::cerr << "kalvo-cli watch: the PC/SC service is not running; waiting for it\n";

    pcsc.SetOnCardStateChanged([](TPCSC& s, const std::string& n) {
        const TPCSCReader* r = s.GetPCSCReader(n);
        Print("card-state", n, r ? CardStateName(r->CardState()) : "");
    });
    pcsc.SetOnReaderFound([](TPCSC&, const std::string& n) { Print("reader-found", n); });
    pcsc.SetOnReaderRemoved([](TPCSC&, const std::string& n) { Print("reader-removed", n); });
    pcsc.SetOnCardInserted(
        [](TPCSC&, const std::string& n, const TBytes& atr) { Print("card-inserted", n, BytesToHex(atr)); });
    pcsc.SetOnCardRemoved([](TPCSC&, const std::string& n) { Print("card-removed", n); });
    pcsc.SetOnCardError([](TPCSC&, const std::string& n) { Print("card-error", n); });

    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    // Started also when the service is not running yet: the monitor finds it when it comes.
    pcsc.Start();
    const auto end = seconds < 0 ? std::chrono::steady_clock::time_point::max()
                                 : std::chrono::steady_clock::now() +
                                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                           std::chrono::duration<double>(seconds));
    while (gStop == 0 && std::chrono::steady_clock::now() < end) {
        // The monitor hands over a call every 100 ms; between them this thread sleeps.
        runner->RunFor(std::chrono::milliseconds(100));
        while (pcsc.HasPendingEvents() && gStop == 0)
            pcsc.ProcessEvent();
    }
    return 0;
}

const CliCommandRegistrar registrar{{"watch", "[--seconds N] [--pcsc-library PATH]",
                                     "prints reader and card notifications as they are delivered", RunWatch}};

} // namespace
} // namespace kalvo::cli
