// kalvo-cli pin on a reader with a PIN keypad: the private pcscd, the virtual card and the simulated
// middleware, whose keypad (KALVO_SIM_KEYPAD) takes the codes the test writes. The command says on the
// terminal what to type on the reader and reads nothing from its standard input, a pipe that is never
// written.
#include "cli_child.h"
#include "virtual_card.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace kalvo {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

class CliKeypad : public ::testing::Test {
protected:
    void SetUp() override {
        sim::WriteProfile(sim::MakeHpcProfile(kAtrV6), dir_ / "card.json");
        card_.emplace(dir_ / "card.json", std::filesystem::path{});
        ::setenv("KALVO_SIM_KEYPAD", Keypad().c_str(), 1);
        ::unsetenv("KALVO_SIM_KEYPAD_TIMEOUT_MS");
    }
    void TearDown() override {
        ::unsetenv("KALVO_SIM_KEYPAD");
        ::unsetenv("KALVO_SIM_KEYPAD_TIMEOUT_MS");
    }

    std::string Keypad() const { return (dir_ / "keypad").string(); }

    // The codes the reader's keys will give, one a line; each run of kalvo-cli takes them from the start.
    void Type(const std::vector<std::string>& codes, bool append = false) {
        std::ofstream out(Keypad(), append ? std::ios::app : std::ios::trunc);
        std::string lines;
        for (const std::string& code : codes)
            lines += code + "\n";
        out << lines; // one write: the module never sees half a line
    }

    // kalvo-cli pin OPERATION, its standard input a pipe that nobody writes: a read would block until the
    // deadline.
    CliRun Pin(const std::string& operation, const std::function<void(CliChild&)>& whileRunning = {}) {
        CliChild cli(dir_.Path(), {"pin", operation, "--module", GCLIB_MODULE}, true);
        if (whileRunning)
            whileRunning(cli);
        return cli.Wait(0, 0ms, 40s);
    }

    // Waits until kalvo-cli has said what to type, that is until the keypad waits.
    bool WaitForGuidance(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (ReadText(dir_ / "err").find("Na tipkovnici čitalnika") != std::string::npos)
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    sim::TempDir dir_;
    std::optional<sim::VirtualCard> card_;
};

} // namespace

// Every operation in a card's life, each code from the keypad: the result, what to type said on standard
// error, and the PIN states read from the card after it.
TEST_F(CliKeypad, EveryOperationTakesItsCodesFromTheKeypad) {
    struct Step {
        const char* operation;
        std::vector<std::string> codes;
        const char* result;
        const char* instruction;
        const char* states; // a part of the states printed after it
    };
    const std::vector<Step> steps{
        {"verify",
         {"1234"},
         "Preverjanje PIN uspelo!",
         "vnesite PIN in ga potrdite.",
         "PIN\n  Preostali poizkusi: 3\n"},
        {"change",
         {"1234", "5678", "5678"},
         "Spreminjanje PIN uspelo!",
         "najprej trenutni PIN, nato novega dvakrat.",
         "PIN\n  Preostali poizkusi: 3\n"},
        {"verify", {"5678"}, "Preverjanje PIN uspelo!", "vnesite PIN", "PIN\n"},
        {"unblock",
         {"12345678", "4321", "4321"},
         "Odklepanje PIN uspelo!",
         "najprej PUK, nato novi PIN dvakrat.",
         "PUK\n  Preostali poizkusi: 10\n"},
        {"verify", {"4321"}, "Preverjanje PIN uspelo!", "vnesite PIN", "PIN\n"},
        {"spin-activate",
         {"24681357", "112233", "112233"},
         "Aktiviranje KDP uspelo!",
         "najprej TPIN, nato novi SPIN dvakrat.",
         "SPIN\n"},
        {"spin-verify", {"112233"}, "Preverjanje SPIN uspelo!", "vnesite SPIN", "SPIN\n"},
        {"spin-change",
         {"112233", "654321", "654321"},
         "Spreminjanje SPIN uspelo!",
         "najprej trenutni SPIN, nato novega dvakrat.",
         "SPIN\n"},
        {"spin-verify", {"654321"}, "Preverjanje SPIN uspelo!", "vnesite SPIN", "SPIN\n"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.operation);
        Type(step.codes);
        const CliRun run = Pin(step.operation);
        EXPECT_EQ(run.exit, 0) << run.err;
        EXPECT_THAT(run.out, StartsWith(std::string(step.result) + "\n"));
        EXPECT_THAT(run.out, HasSubstr(step.states));
        EXPECT_THAT(run.err, HasSubstr(step.instruction));
        EXPECT_THAT(run.err, HasSubstr("Čitalnik čaka na kodo (največ 60 s)."));
    }
}

// Codes that come while the command waits (the user types after reading the guidance).
TEST_F(CliKeypad, CodesTypedLateAreTaken) {
    Type({});
    const CliRun run = Pin("change", [this](CliChild&) {
        ASSERT_TRUE(WaitForGuidance(20s));
        std::this_thread::sleep_for(1500ms);
        Type({"1234"}, true);
        std::this_thread::sleep_for(500ms);
        Type({"8765", "8765"}, true);
    });
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_THAT(run.out, StartsWith("Spreminjanje PIN uspelo!\n"));
    Type({"8765"});
    EXPECT_EQ(Pin("verify").exit, 0);
}

TEST_F(CliKeypad, AWrongCodeOnTheKeypadSpendsATryAndSaysWhatIsLeft) {
    Type({"9999"});
    const CliRun run = Pin("verify");
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_THAT(run.out, StartsWith("Preverjanje PIN ni uspelo! Napačen PIN. Preostali poizkusi: 2. "
                                    "(CKR_PIN_INCORRECT)\n"));
    EXPECT_THAT(run.out, HasSubstr("PIN\n  Preostali poizkusi: 2\n"));
}

// The new PIN typed twice differently on the keypad: nothing changes, and the command says why.
TEST_F(CliKeypad, ANewPinTypedTwiceDifferentlyChangesNothing) {
    Type({"1234", "5678", "5679"});
    const CliRun run = Pin("change");
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_THAT(run.out,
                StartsWith("Spreminjanje PIN ni uspelo! Novi PIN ni bil sprejet: vnosa na tipkovnici "
                           "čitalnika se ne ujemata"));
    Type({"1234"});
    EXPECT_EQ(Pin("verify").exit, 0) << "the PIN changed";
}

// The reader's cancel key and its time-out end the operation as cancelled; no try is spent.
TEST_F(CliKeypad, TheReadersCancelKeyAndTimeOutCancelTheOperation) {
    const std::string cancelled =
        "Preverjanje PIN prekinjeno! Vnos na tipkovnici čitalnika je bil preklican ali "
        "pa je čas za vnos potekel. (CKR_FUNCTION_CANCELED)\n";
    Type({"cancel"});
    CliRun run = Pin("verify");
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_THAT(run.out, StartsWith(cancelled));
    EXPECT_THAT(run.out, HasSubstr("PIN\n  Preostali poizkusi: 3\n"));

    Type({});
    ::setenv("KALVO_SIM_KEYPAD_TIMEOUT_MS", "1500", 1);
    const auto start = std::chrono::steady_clock::now();
    run = Pin("verify");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_THAT(run.out, StartsWith(cancelled));
}

// The card taken out while the keypad waits: the reader gives up, and the command says the card went.
TEST_F(CliKeypad, ACardPulledWhileTheKeypadWaitsIsSaid) {
    Type({});
    const CliRun run = Pin("verify", [this](CliChild&) {
        ASSERT_TRUE(WaitForGuidance(20s));
        card_.reset();
    });
    EXPECT_EQ(run.exit, 1) << run.err;
    EXPECT_THAT(run.out, StartsWith("Preverjanje PIN ni uspelo! Kartice ni več v čitalniku"));
}

// --ignore-keypad: a reader that claims a keypad it does not have; the PIN is read from standard input.
TEST_F(CliKeypad, WithTheKeypadIgnoredThePinIsReadFromInput) {
    Type({"9999"}); // not taken
    CliChild cli(dir_.Path(), {"pin", "verify", "--module", GCLIB_MODULE, "--ignore-keypad"}, true);
    ASSERT_TRUE(cli.WriteInput("1234\n"));
    const CliRun run = cli.Wait(0, 0ms, 40s);
    EXPECT_EQ(run.exit, 0) << run.err;
    EXPECT_THAT(run.out, StartsWith("Preverjanje PIN uspelo!\n"));
    EXPECT_THAT(run.err, Not(HasSubstr("tipkovnici")));
}

} // namespace kalvo
