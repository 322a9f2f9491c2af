// kalvo-cli pin through the private pcscd and the simulated middleware, with the card swapped while the
// command waits for the PIN: the PIN must not reach the other card.
#include "cli_child.h"
#include "virtual_card.h"

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace kalvo {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A version 6 card whose serial number (EF.GDO, tag 5A) ends in the given byte.
std::filesystem::path WriteCard(const sim::TempDir& dir, const std::string& name, std::uint8_t serial) {
    sim::CardProfile profile = sim::MakeHpcProfile(kAtrV6);
    profile.files.push_back({0x2F02, {0x5A, 0x04, 0x00, 0x12, 0x34, serial}});
    sim::WriteProfile(profile, dir / name);
    return dir / name;
}

// True once the process waits in read() on its standard input: kalvo-cli has run its report and asks for
// the PIN.
bool WaitUntilReadingStdin(pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // x86-64 and aarch64 number read() 0 and 63; the first argument is the descriptor.
        const std::string call = ReadText("/proc/" + std::to_string(pid) + "/syscall");
        if (call.starts_with("0 0x0 ") || call.starts_with("63 0x0 ")) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// "kalvo-cli pin verify" with the PIN written only after `between` has run, once the command waits for it.
template <typename F> CliRun VerifyWithAPause(const sim::TempDir& dir, const std::string& pin, F&& between) {
    CliChild cli(dir.Path(), {"pin", "verify", "--module", GCLIB_MODULE}, true);
    EXPECT_TRUE(WaitUntilReadingStdin(cli.Pid(), 30s)) << "kalvo-cli never asked for the PIN";
    between();
    EXPECT_TRUE(cli.WriteInput(pin + "\n"));
    return cli.Wait();
}

} // namespace

TEST(CliPinOnASwappedCard, SendsNoPinToTheNewCardAndShowsItsUntouchedStates) {
    sim::TempDir dir;
    const auto first = WriteCard(dir, "first.json", 0x01);
    const auto second = WriteCard(dir, "second.json", 0x02);
    std::optional<sim::VirtualCard> card(std::in_place, first, std::filesystem::path{});
    const CliRun run = VerifyWithAPause(dir, "9999", [&] {
        card.reset();
        card.emplace(second, std::filesystem::path{});
    });
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_THAT(run.out, StartsWith("Kartica v čitalniku ni več ista; PIN ni bil poslan. Ponovno vstavite "
                                    "kartico.\n"));
    EXPECT_THAT(run.out, HasSubstr("PIN\n  Preostali poizkusi: 3\n")) << "the wrong PIN spent a try";
}

TEST(CliPinOnASwappedCard, TheSameCardStillGetsThePin) {
    sim::TempDir dir;
    const auto first = WriteCard(dir, "first.json", 0x01);
    sim::VirtualCard card(first, std::filesystem::path{});
    const CliRun run = VerifyWithAPause(dir, "9999", [] {});
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_THAT(
        run.out,
        StartsWith("Preverjanje PIN ni uspelo! Napačen PIN. Preostali poizkusi: 2. (CKR_PIN_INCORRECT)\n"));
    EXPECT_THAT(run.out, HasSubstr("PIN\n  Preostali poizkusi: 2\n"));
}

} // namespace kalvo
