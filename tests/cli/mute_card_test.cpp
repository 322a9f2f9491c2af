// kalvo-cli readers, status and watch as programs, through the private pcscd, with a virtual card that stops
// answering: each ends in bounded time with a failed read, and all work again once the card is pulled.
#include "cli_test_support.h"
#include "virtual_card.h"

#include <chrono>
#include <csignal>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kalvo {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

struct CliRun {
    int exit = -1; // -1: killed, because it did not end within the test's own limit
    std::string out;
    std::string err;
};

// kalvo-cli as a child process; `signal` is sent after `signalAfter` when given. Killed after 30 s: the test
// must not hang where the command would.
CliRun RunCli(const sim::TempDir& dir, std::vector<std::string> args, int signal = 0,
              std::chrono::milliseconds signalAfter = 0ms) {
    args.insert(args.begin(), KALVO_CLI);
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen((dir / "out").c_str(), "w", stdout);
        std::freopen((dir / "err").c_str(), "w", stderr);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    const auto start = std::chrono::steady_clock::now();
    bool signalled = signal == 0;
    int status = 0;
    CliRun run;
    for (;;) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (!signalled && elapsed >= signalAfter) {
            ::kill(pid, signal);
            signalled = true;
        }
        if (elapsed >= 30s) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    run.out = ReadText(dir / "out");
    run.err = ReadText(dir / "err");
    return run;
}

} // namespace

TEST(CliWithAMuteCard, EveryCommandEndsAsAFailedReadAndWorksAgainOnceTheCardIsPulled) {
    sim::TempDir dir;
    sim::WriteProfile(sim::MakeHpcProfile(kAtrV6), dir / "card.json");
    sim::VirtualCardOptions options{dir / "card.json", {}, 0, std::nullopt, true, 0};
    sim::VirtualCard card(options);
    const std::string inReader = "\"" + card.ReaderName() + "\"";

    // The SELECT of the first PIN record is never answered.
    const CliRun status = RunCli(dir, {"status"});
    EXPECT_EQ(status.exit, 6);
    EXPECT_EQ(status.err,
              "kalvo-cli status: no answer from the card or its reader driver within 10 s (reading "
              "the PIN records from the card in " +
                  inReader + ")\n");

    // pcscd keeps waiting for that answer after status has gone, and serves no other call of the reader's
    // driver: reading the reader's details now waits too.
    const CliRun readers = RunCli(dir, {"readers"});
    EXPECT_EQ(readers.exit, 6);
    EXPECT_THAT(readers.err, HasSubstr("kalvo-cli readers: no answer from the card or its reader driver"));

    const CliRun limited = RunCli(dir, {"watch", "--seconds", "2"});
    EXPECT_EQ(limited.exit, 6);
    EXPECT_EQ(limited.err, "kalvo-cli watch: stopped without the answer of the card or its reader driver "
                           "(polling the readers)\n");

    const CliRun terminated = RunCli(dir, {"watch"}, SIGTERM, 2s);
    EXPECT_EQ(terminated.exit, 6);
    EXPECT_THAT(terminated.err, HasSubstr("stopped without the answer"));

    const CliRun interrupted = RunCli(dir, {"watch"}, SIGINT, 2s);
    EXPECT_EQ(interrupted.exit, 6);

    card.Remove();
    const CliRun after = RunCli(dir, {"readers"});
    EXPECT_EQ(after.exit, 0) << after.err;
    EXPECT_THAT(after.out, HasSubstr(card.ReaderName() + "\n  state: no card\n"));
    const CliRun watch = RunCli(dir, {"watch", "--seconds", "1"});
    EXPECT_EQ(watch.exit, 0) << watch.err;
    EXPECT_THAT(watch.out, HasSubstr("card-removed " + inReader));
}

} // namespace kalvo
