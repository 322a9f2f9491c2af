// kalvo-vcard: a health-professional card in a vsmartcard virtual reader; running inserts it, ending removes
// it.
#include "card_profile.h"
#include "hpc_card.h"
#include "vpcd_link.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <system_error>
#include <unistd.h>

namespace {

using namespace kalvo::sim;

// The handler only sets this flag, which is all a signal handler can portably do. Run passes its
// address to Receive, which looks at it after each poll of at most 100 ms and then returns
// nothing, so the loop ends and Run leaves the normal way, with its destructors run.
volatile std::sig_atomic_t g_stop = 0;

extern "C" void OnStopSignal(int) {
    g_stop = 1;
}

constexpr std::uint16_t kFirstReaderPort = 35963;

const char* const kUsage =
    "usage: kalvo-vcard --profile FILE [--state FILE] [--reader N | --port PORT] [--log FILE]\n"
    "                   [--wait SECONDS] [--remove-at INS] [--mute-after N] [--mute-at INS] [--parent PID]\n"
    "  --profile FILE   the card's profile (JSON; see docs/virtual-card.md)\n"
    "  --state FILE     where the card keeps its PINs, counters and states; created from the profile when "
    "missing.\n"
    "                   Without it the card forgets every change when it is removed.\n"
    "  --reader N       virtual reader N (0 = port 35963, 1 = 35964); default 0\n"
    "  --port PORT      the reader's TCP port on 127.0.0.1\n"
    "  --log FILE       one line per message: '> command', '< response', '* control' (PIN data hidden)\n"
    "  --wait SECONDS   keep trying while the reader refuses the connection; default 2\n"
    "  --remove-at INS  hang up without answering the first command with this INS (hex), as a card pulled "
    "out\n"
    "  --mute-after N   answer the first N commands, then nothing at all, not even a reset, while staying\n"
    "                   inserted: a card or driver that never answers\n"
    "  --mute-at INS    answer until the first command with this INS (hex), then nothing, as --mute-after\n"
    "  --parent PID     the process (the thread) that started this one: the card is removed when it ends,\n"
    "                   and never inserted when it has ended already\n"
    "The card stays inserted until SIGTERM or SIGINT, or until the reader closes the connection.\n";

// The optional fields keep "not given" apart from zero, because zero is a usable value: muteAfter
// 0 silences the card from the very first command, and removeAt 0 means INS 00.
struct Options {
    std::filesystem::path profile;
    std::optional<std::filesystem::path> state;
    std::optional<std::filesystem::path> log;
    std::uint16_t port = kFirstReaderPort;
    double waitSeconds = 2.0;
    std::optional<std::uint8_t> removeAt;
    std::optional<long> muteAfter;
    std::optional<std::uint8_t> muteAt;
    std::optional<pid_t> parent;
};

[[noreturn]] void UsageError(const std::string& problem) {
    std::cerr << "kalvo-vcard: " << problem << "\n" << kUsage;
    std::exit(2);
}

// Returns only a value within low and high, which is what makes the narrowing casts in
// ParseOptions lossless. Text that is no number, or too large for a long, makes stol throw, and
// that ends in the same usage error as a value out of range.
long Number(const std::string& text, const std::string& option, long low, long high, int base = 10) {
    try {
        std::size_t used = 0;
        const long n = std::stol(text, &used, base);
        // The whole text must be used up: for "12x" stol returns 12 with used at 2, while the size
        // is 3, so it is refused. In base 16 both "20" and "0x20" give 32.
        if (used == text.size() && n >= low && n <= high)
            return n;
    } catch (const std::exception&) {
    }
    UsageError(option + " wants a number from " + std::to_string(low) + " to " + std::to_string(high));
}

Options ParseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            std::exit(0);
        }
        // Past --help every option takes a value, so a last word with nothing after it is refused
        // here before its name is looked at. For a repeated option the later value wins, and as
        // --reader and --port set the same field, the later of those two wins as well.
        if (i + 1 >= argc)
            UsageError("unknown option or missing value: " + arg);
        const std::string value = argv[++i];
        if (arg == "--profile")
            o.profile = value;
        else if (arg == "--state")
            o.state = value;
        else if (arg == "--log")
            o.log = value;
        else if (arg == "--reader")
            o.port = static_cast<std::uint16_t>(kFirstReaderPort + Number(value, arg, 0, 1));
        else if (arg == "--port")
            o.port = static_cast<std::uint16_t>(Number(value, arg, 1, 65535));
        else if (arg == "--wait")
            o.waitSeconds = static_cast<double>(Number(value, arg, 0, 600));
        else if (arg == "--remove-at")
            o.removeAt = static_cast<std::uint8_t>(Number(value, arg, 0, 255, 16));
        else if (arg == "--mute-after")
            o.muteAfter = Number(value, arg, 0, 1000000);
        else if (arg == "--mute-at")
            o.muteAt = static_cast<std::uint8_t>(Number(value, arg, 0, 255, 16));
        else if (arg == "--parent")
            o.parent = static_cast<pid_t>(Number(value, arg, 1, std::numeric_limits<pid_t>::max()));
        else
            UsageError("unknown option " + arg);
    }
    if (o.profile.empty())
        UsageError("--profile is required");
    return o;
}

// Without a file the stream is never opened and Line does nothing, so callers log without asking.
// The file is opened for appending, so successive runs add to one log.
class Log {
public:
    explicit Log(const std::optional<std::filesystem::path>& file) {
        if (file) {
            out_.open(*file, std::ios::app);
            if (!out_)
                throw std::runtime_error("cannot write the log " + file->string());
        }
    }
    // Flushed line by line so that a test can read what the card saw while it is still inserted.
    void Line(char mark, const std::string& text) {
        if (out_.is_open())
            out_ << mark << ' ' << text << std::endl;
    }

private:
    std::ofstream out_;
};

// The profile is read first and the saved state is then applied over it. When the state file does
// not exist yet, it is written at once from the fresh profile. Any exception here comes before the
// link is made, so the card is not inserted.
CardProfile LoadWithState(const Options& o) {
    CardProfile profile = LoadProfile(o.profile);
    if (o.state && std::filesystem::exists(*o.state)) {
        std::ifstream in(*o.state, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        if (!in)
            throw ProfileError("cannot read the state file " + o.state->string());
        ApplyState(profile, text.str(), o.state->string());
    } else if (o.state) {
        SaveState(profile, *o.state);
    }
    return profile;
}

int Run(const Options& o) {
    // The callback keeps a reference to the options, which live in main for longer than the card
    // does. Without --state it does nothing, and a change then exists only inside the card.
    HpcCard card(LoadWithState(o), [&o](const CardProfile& changed) {
        if (o.state)
            SaveState(changed, *o.state);
    });
    Log log(o.log);

    // Installed before the link is made, so that once the card is inserted a stop signal ends the
    // loop instead of killing the process on the spot.
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // Constructing the link inserts the card, and its destructor closes the socket, so every
    // return or exception below also removes the card.
    VpcdLink link(o.port, o.waitSeconds);
    std::cerr << "kalvo-vcard: card " << kalvo::BytesToHex(card.Atr()) << " inserted at 127.0.0.1:" << o.port
              << (o.state ? "" : " (changes are not kept: no --state)") << "\n";

    // Indexed by the control byte. No control has the value 3, so "?" fills that place and keeps
    // "ATR" at index 4.
    static constexpr const char* kControlNames[] = {"power off", "power on", "reset", "?", "ATR"};
    long answered = 0;
    bool mute = false;
    while (auto message = link.Receive(&g_stop)) {
        // Only answered commands count, and one-byte control messages do not trigger this. With
        // --mute-after 2 the first two commands are answered, and the third finds answered at 2
        // and is itself the first to get no reply.
        if (!mute && o.muteAfter && message->size() > 1 && answered == *o.muteAfter) {
            mute = true;
            log.Line('*', "mute");
            std::cerr << "kalvo-vcard: mute after " << answered << " commands\n";
        }
        // INS is the second byte of a command, so 00 20 00 81 has INS 20. The size test keeps
        // control messages out and the index within bounds.
        if (!mute && o.muteAt && message->size() >= 2 && (*message)[1] == *o.muteAt) {
            mute = true;
            log.Line('*', "mute");
            std::cerr << "kalvo-vcard: mute at a command with INS " << kalvo::BytesToHex({*o.muteAt}) << "\n";
        }
        // A mute card goes on receiving, so that it stays connected and still notices a stop
        // signal or the reader hanging up.
        if (mute) {
            // The driver has no time-out of its own: whoever sent this now waits until the card is pulled.
            if (message->size() == 1)
                log.Line('*', "unanswered " + kalvo::BytesToHex(*message));
            else
                log.Line('>', DescribeCommand(*message));
            continue;
        }
        // The length alone tells the two kinds of message apart: one byte is a control, more is a
        // command. Of the controls only GetAtr gets a reply; both power changes and the reset
        // reset the card silently, and an unknown byte is just logged.
        if (message->size() == 1) {
            const auto control = static_cast<ReaderControl>((*message)[0]);
            log.Line('*', (*message)[0] <= 4 ? kControlNames[(*message)[0]] : kalvo::BytesToHex(*message));
            if (control == ReaderControl::GetAtr)
                link.Send(card.Atr());
            else if (control == ReaderControl::PowerOff || control == ReaderControl::PowerOn ||
                     control == ReaderControl::Reset)
                card.Reset();
            continue;
        }
        log.Line('>', DescribeCommand(*message));
        // Checked before Process, so the card never executes the command it is pulled out on. Mute
        // was handled earlier and wins if both apply.
        if (o.removeAt && message->size() >= 2 && (*message)[1] == *o.removeAt) {
            log.Line('*', "removed");
            std::cerr << "kalvo-vcard: removed during a command with INS " << kalvo::BytesToHex({*o.removeAt})
                      << "\n";
            return 0;
        }
        const Bytes response = card.Process(*message);
        log.Line('<', kalvo::BytesToHex(response));
        link.Send(response);
        // Reached only once Send has returned without throwing, so the count is of responses
        // handed to the socket.
        ++answered;
    }
    std::cerr << (g_stop != 0 ? "kalvo-vcard: card removed\n"
                              : "kalvo-vcard: the reader closed the connection\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    // A test that starts the card and dies leaves no card behind in the reader for the next one. Asked for
    // here rather than between fork and exec, so that the starter can use posix_spawn, which copies nothing
    // of it.
    if (options.parent) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal is requested before the parent is checked. A parent that ended before
        // the request would cause no signal, but getppid then names another process and the card
        // is never inserted. With the two steps swapped, a parent ending between them would go
        // unnoticed.
        if (::getppid() != *options.parent)
            return 127;
    }
    try {
        return Run(options);
    } catch (const std::exception& e) {
        std::cerr << "kalvo-vcard: " << e.what() << "\n";
        return 1;
    }
}
