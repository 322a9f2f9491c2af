// kalvo-cli watch: runs the reader manager and prints each notification with a millisecond timestamp.
#include "card_status.h"
#include "cli_command.h"
#include "hex.h"
#include "pcsc.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

namespace kalvo::cli {
namespace {

constexpr const char* kUsage = "usage: kalvo-cli watch [--seconds N] [--pcsc-library PATH]\n";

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

std::string Line(const std::string& what, const std::string& reader, const std::string& extra = {}) {
    return Timestamp() + ' ' + what + " \"" + reader + '"' + (extra.empty() ? "" : " ") + extra + '\n';
}

// The monitor as Kalvo runs it, on the card work's thread: the handed-over polls and the deliveries run here,
// so a poll that never returns holds this thread and not the one that keeps the time and sees the signals.
int Watch(const std::string& library, CardWork& work) {
    auto runner = std::make_shared<CallQueue>();
    TPCSC pcsc(runner, library);
    if (!pcsc.PCSCRaw().Valid()) {
        work.Err("kalvo-cli watch: no PC/SC service: cannot load " + library + '\n');
        return kExitNoService;
    }
    if (!pcsc.Valid())
        work.Err("kalvo-cli watch: the PC/SC service is not running; waiting for it\n");

    // Each line goes out when it happens, so that a script reading a pipe sees each notification at once.
    pcsc.SetOnCardStateChanged([&work](TPCSC& s, const std::string& n) {
        const TPCSCReader* r = s.GetPCSCReader(n);
        work.Out(Line("card-state", n, r ? CardStateName(r->CardState()) : ""));
    });
    pcsc.SetOnReaderFound([&work](TPCSC&, const std::string& n) { work.Out(Line("reader-found", n)); });
    pcsc.SetOnReaderRemoved([&work](TPCSC&, const std::string& n) { work.Out(Line("reader-removed", n)); });
    pcsc.SetOnCardInserted([&work](TPCSC&, const std::string& n, const TBytes& atr) {
        work.Out(Line("card-inserted", n, BytesToHex(atr)));
    });
    pcsc.SetOnCardRemoved([&work](TPCSC&, const std::string& n) { work.Out(Line("card-removed", n)); });
    pcsc.SetOnCardError([&work](TPCSC&, const std::string& n) { work.Out(Line("card-error", n)); });

    // Started also when the service is not running yet: the monitor finds it when it comes.
    pcsc.Start();
    while (!work.StopRequested()) {
        work.Step("polling the readers");
        // The monitor hands over a call every 100 ms; between them this thread sleeps.
        runner->RunFor(std::chrono::milliseconds(100));
        while (pcsc.HasPendingEvents() && !work.StopRequested())
            pcsc.ProcessEvent();
    }
    return 0;
}

} // namespace

int RunWatch(const std::vector<std::string>& arguments, const CommandIo& io) {
    std::vector<std::string> args = arguments;
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
        io.out
            << kUsage
            << "\nRuns the reader monitor as Kalvo does and prints each notification as it is delivered:\n"
               "reader-found, reader-removed, card-state (delivered at once), card-inserted with the ATR,\n"
               "card-removed, card-error. Runs until interrupted (SIGINT, SIGTERM), or for N seconds. A "
               "poll\n"
               "that a card or reader driver holds for 10 s ends it as a failed read.\n"
               "\nexit status: 0 ended, 2 usage, 3 no PC/SC library, 6 no answer\n";
        return 0;
    }
    std::string library;
    std::string error;
    double seconds = -1;
    if (!TakePCSCLibraryOption(args, library, error)) {
        io.err << "kalvo-cli watch: " << error << '\n' << kUsage;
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
                io.err << "kalvo-cli watch: --seconds needs a number of seconds\n" << kUsage;
                return kExitUsage;
            }
            it = args.erase(it, it + 2);
        } else {
            io.err << "kalvo-cli watch: unexpected argument \"" << *it << "\"\n" << kUsage;
            return kExitUsage;
        }
    }

    CardWorkOptions options{.stepLimit = io.cardLimit};
    if (seconds >= 0)
        options.stopAt = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(seconds));
    const CardWorkResult result =
        RunCardWork([library](CardWork& work) { return Watch(library, work); }, io.out, io.err, options);
    return CardWorkExit(result, "watch", io.err, io.cardLimit);
}

namespace {
const CliCommandRegistrar registrar{{"watch", "[--seconds N] [--pcsc-library PATH]",
                                     "prints reader and card notifications as they are delivered",
                                     [](const std::vector<std::string>& args) {
                                         return RunWatch(args, {std::cout, std::cerr});
                                     }}};
} // namespace
} // namespace kalvo::cli
