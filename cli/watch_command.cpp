// kalvo-cli watch: runs the reader manager and prints each notification with a millisecond timestamp.
#include "card_status.h"
#include "cli_command.h"
#include "hex.h"
#include "pcsc.h"
#include "wall_time.h"

#include <chrono>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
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

// The lines the handlers write. The state changes are told from inside a poll, which runs as a bounded call
// on another thread, and a poll that was given up may still tell one: the lines go through here, and the
// command's thread writes them out.
struct Lines {
    std::mutex mutex;
    std::string text;
    void Add(std::string line) {
        const std::lock_guard lock(mutex);
        text += line;
    }
    std::string Take() {
        const std::lock_guard lock(mutex);
        return std::exchange(text, {});
    }
};

// The monitor as Kalvo runs it, through the card session on this thread; its polls are bounded calls, so a
// poll that never returns ends the command instead of holding it.
int Watch(const std::string& library, std::optional<std::chrono::steady_clock::time_point> stopAt,
          const CommandIo& io) {
    CardFlowOptions options;
    options.PCSCLibrary = library;
    options.CallLimit = io.cardLimit;
    options.ReaderDetails = true;
    options.StopAt = stopAt;
    // Only the monitor's notifications: the controller sends the card nothing.
    options.Controller.Scope = {.Report = false, .PinStates = false, .Certificates = false};
    CliCardFlow flow(std::move(options));
    CardSession& session = flow.Session();
    const auto lines = std::make_shared<Lines>();
    std::optional<CardCallAbandoned> abandoned;
    SessionEvents events;
    // Each line goes out when it happens, so that a script reading a pipe sees each notification at once.
    events.CardStateChanged = [lines](TPCSC& s, const std::string& n) {
        const TPCSCReader* r = s.GetPCSCReader(n);
        lines->Add(Line("card-state", n, r ? CardStateName(r->CardState()) : ""));
    };
    events.ReaderFound = [lines](TPCSC&, const std::string& n) { lines->Add(Line("reader-found", n)); };
    events.ReaderRemoved = [lines](TPCSC&, const std::string& n) { lines->Add(Line("reader-removed", n)); };
    events.CardInserted = [lines](TPCSC&, const std::string& n, const TBytes& atr) {
        lines->Add(Line("card-inserted", n, BytesToHex(atr)));
    };
    events.CardRemoved = [lines](TPCSC&, const std::string& n) { lines->Add(Line("card-removed", n)); };
    events.CardError = [lines](TPCSC&, const std::string& n) { lines->Add(Line("card-error", n)); };
    events.HandOverAbandoned = [&abandoned](const CardCallAbandoned& e) { abandoned = e; };
    session.AddListener(std::move(events));

    // Started also when the service is not running yet: the monitor finds it when it comes.
    session.Start();
    const TPCSC* pcsc = session.PCSC();
    if (!pcsc->PCSCRaw().Valid()) {
        io.err << "kalvo-cli watch: " << NoServiceText(*pcsc) << '\n';
        return kExitNoService;
    }
    if (!pcsc->Valid())
        io.err << "kalvo-cli watch: " << NoServiceText(*pcsc) << "; waiting for it\n";
    while (!flow.StopRequested() && !abandoned) {
        // The monitor hands over a call every 100 ms; between them this thread sleeps.
        flow.RunFor(std::chrono::milliseconds(100));
        io.out << lines->Take() << std::flush;
    }
    io.out << lines->Take() << std::flush;
    if (abandoned)
        return AbandonedExit(*abandoned, "watch", io.err, io.cardLimit);
    return 0;
}

int RunWatch(Arguments& args, const CommandIo& io) {
    const std::string library = PCSCLibraryOption(args);
    const std::string limit = args.Option("--seconds", "a number of seconds", "");
    args.Words(0);
    std::optional<std::chrono::steady_clock::time_point> stopAt;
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
        stopAt = std::chrono::steady_clock::now() +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double>(seconds));
    }
    return Watch(library, stopAt, io);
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
