// kalvo-cli watch: runs the reader manager and prints each notification with a millisecond timestamp.
#include "card_status.h"
#include "cli_command.h"
#include "hex.h"
#include "local_time.h"
#include "pcsc.h"

#include <chrono>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

namespace kalvo::cli {
namespace {

// Local wall-clock time as HH:MM:SS.mmm.
std::string Timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::tm local = LocalCalendarTime(t);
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
        work.Err("kalvo-cli watch: " + NoServiceText(pcsc) + '\n');
        return kExitNoService;
    }
    if (!pcsc.Valid())
        work.Err("kalvo-cli watch: " + NoServiceText(pcsc) + "; waiting for it\n");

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

int RunWatch(Arguments& args, const CommandIo& io) {
    const std::string library = PCSCLibraryOption(args);
    const std::string limit = args.Option("--seconds", "a number of seconds", "");
    args.Words(0);
    CardWorkOptions options{.stepLimit = io.cardLimit};
    if (!limit.empty()) {
        double seconds = -1;
        try {
            std::size_t used = 0;
            seconds = std::stod(limit, &used);
            if (used != limit.size())
                seconds = -1;
        } catch (const std::exception&) {
        }
        if (!(seconds >= 0))
            throw UsageError("--seconds needs a number of seconds");
        options.stopAt = std::chrono::steady_clock::now() +
                         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(seconds));
    }
    const CardWorkResult result =
        RunCardWork([library](CardWork& work) { return Watch(library, work); }, io.out, io.err, options);
    return CardWorkExit(result, "watch", io.err, io.cardLimit);
}

} // namespace

const CliCommand kWatchCommand{
    "watch", "[--seconds N] [--pcsc-library PATH]",
    "prints reader and card notifications as they are delivered",
    "Runs the reader monitor as Kalvo does and prints each notification as it is delivered:\n"
    "reader-found, reader-removed, card-state (delivered at once), card-inserted with the ATR,\n"
    "card-removed, card-error. Runs until interrupted (SIGINT, SIGTERM), or for N seconds. A poll\n"
    "that a card or reader driver holds for 10 s ends it as a failed read.\n"
    "\nexit status: 0 ended, 2 usage, 3 no PC/SC library, 6 no answer\n",
    RunWatch};

} // namespace kalvo::cli
