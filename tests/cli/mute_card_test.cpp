// kalvo-cli readers, status, watch, report and pin as programs, through the private pcscd, with a virtual
// card that stops answering: each ends in bounded time with a failed read, and all work again once the card
// is pulled.
#include "cli_child.h"
#include "virtual_card.h"

#include <chrono>
#include <csignal>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kalvo {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(CliWithAMuteCard, EveryCommandEndsAsAFailedReadAndWorksAgainOnceTheCardIsPulled) {
    sim::TempDir dir;
    sim::WriteProfile(sim::MakeHpcProfile(kAtrV6), dir / "card.json");
    sim::VirtualCardOptions options{dir / "card.json", {}, 0, std::nullopt, true, 0};
    sim::VirtualCard card(options);
    const std::string inReader = "\"" + card.ReaderName() + "\"";

    // The SELECT of the first PIN record is never answered.
    const CliRun status = RunCli(dir.Path(), {"status"});
    EXPECT_EQ(status.exit, 6);
    EXPECT_EQ(status.err,
              "kalvo-cli status: no answer from the card or its reader driver within 10 s (reading "
              "the PIN records from the card in " +
                  inReader + ")\n");

    // pcscd keeps waiting for that answer after status has gone, and serves no other call of the reader's
    // driver: reading the reader's details now waits too.
    const CliRun readers = RunCli(dir.Path(), {"readers"});
    EXPECT_EQ(readers.exit, 6);
    EXPECT_THAT(readers.err, HasSubstr("kalvo-cli readers: no answer from the card or its reader driver"));

    const CliRun limited = RunCli(dir.Path(), {"watch", "--seconds", "2"});
    EXPECT_EQ(limited.exit, 6);
    EXPECT_EQ(limited.err, "kalvo-cli watch: stopped without the answer of the card or its reader driver "
                           "(polling the readers)\n");

    const CliRun terminated = RunCli(dir.Path(), {"watch"}, SIGTERM, 2s);
    EXPECT_EQ(terminated.exit, 6);
    EXPECT_THAT(terminated.err, HasSubstr("stopped without the answer"));

    const CliRun interrupted = RunCli(dir.Path(), {"watch"}, SIGINT, 2s);
    EXPECT_EQ(interrupted.exit, 6);

    card.Remove();
    const CliRun after = RunCli(dir.Path(), {"readers"});
    EXPECT_EQ(after.exit, 0) << after.err;
    EXPECT_THAT(after.out, HasSubstr(card.ReaderName() + "\n  state: no card\n"));
    const CliRun watch = RunCli(dir.Path(), {"watch", "--seconds", "1"});
    EXPECT_EQ(watch.exit, 0) << watch.err;
    EXPECT_THAT(watch.out, HasSubstr("card-removed " + inReader));
}

// report and pin through the simulated middleware, whose calls reach the card: a card that never answers ends
// each at the limit with the step it was in, whether it is silent from the start or only from the PIN on.
TEST(CliWithAMuteCard, ReportAndPinEndAsAFailedReadNamingTheStep) {
    sim::TempDir dir;
    sim::WriteProfile(sim::MakeHpcProfile(kAtrV6), dir / "card.json");
    const std::string module = GCLIB_MODULE;
    const std::string noAnswer = ": no answer from the card or its reader driver within 10 s (";
    const std::string reading = "reading the certificates through the module \"" + module + "\")\n";
    sim::VirtualCardOptions options{dir / "card.json", {}, 0, std::nullopt, true, 0};
    {
        sim::VirtualCard card(options);
        const CliRun report = RunCli(dir.Path(), {"report", "--module", module});
        EXPECT_EQ(report.exit, 6);
        EXPECT_EQ(report.err, "kalvo-cli report" + noAnswer + reading);
        EXPECT_EQ(report.out, "");

        CliChild pin(dir.Path(), {"pin", "verify", "--module", module}, true);
        pin.WriteInput("1234\n");
        const CliRun run = pin.Wait();
        EXPECT_EQ(run.exit, 6);
        EXPECT_EQ(run.err, "kalvo-cli pin" + noAnswer + reading);
    }
    // The report is read; the card falls silent at the PIN's VERIFY.
    options.muteAfter.reset();
    options.muteAt = 0x20;
    sim::VirtualCard card(options);
    CliChild pin(dir.Path(), {"pin", "verify", "--module", module}, true);
    pin.WriteInput("1234\n");
    const CliRun run = pin.Wait();
    EXPECT_EQ(run.exit, 6);
    EXPECT_EQ(run.err,
              "kalvo-cli pin" + noAnswer + "running \"verify\" through the module \"" + module + "\")\n");
    EXPECT_EQ(run.out, "");
}

} // namespace kalvo
