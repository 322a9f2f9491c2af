// kalvo-cli readers, status and watch as programs, through the private pcscd, with a virtual card that stops
// answering: each ends in bounded time with a failed read, and all work again once the card is pulled.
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

} // namespace kalvo
