// kalvo-cli report and pin in process on a module whose calls never return, as a middleware talking to a card
// that never answers: each command ends at its limit, names the step it was in and exits as a failed read.
#include "card_flow.h"
#include "cli_command.h"
#include "dynamic_library.h"
#include "fake_module_fixture.h"
#include "fake_pcsc.h"
#include "test_platform.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kalvo::cli {
namespace {

using namespace std::chrono_literals;

struct NeverReturns {
    const char* name;
    const CliCommand* command;
    std::vector<std::string> args; // before --module
    const char* hangs;             // the module's function that never returns
    std::string input;             // standard input
    std::string step;              // the step named, before the module's path and its closing
};

void PrintTo(const NeverReturns& c, std::ostream* os) {
    *os << c.name;
}

class ModuleThatNeverReturns : public kalvo::testing::FakeModuleTest,
                               public ::testing::WithParamInterface<NeverReturns> {
protected:
    void SetUp() override {
        FakeModuleTest::SetUp();
        fakepcsc::Reset();
        Fake->Slots = {TokenSlot(11, "HPC-Entry"), TokenSlot(22, "HPC-Qualified")};
        module_ = OpenSharedLibrary(KALVO_FAKE_PKCS11_PATH);
        ASSERT_NE(module_, nullptr);
        hang_ = reinterpret_cast<void (*)(const char*)>(SharedLibrarySymbol(module_, "fake_pkcs11_hang"));
        release_ = reinterpret_cast<void (*)()>(SharedLibrarySymbol(module_, "fake_pkcs11_release"));
        hanging_ = reinterpret_cast<int (*)()>(SharedLibrarySymbol(module_, "fake_pkcs11_hanging"));
        ASSERT_TRUE(hang_ != nullptr && release_ != nullptr && hanging_ != nullptr);
    }
    void TearDown() override {
        // The command left its worker inside the module: let it return, and end, before the next test.
        if (release_ != nullptr)
            release_();
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (CallsLeftRunning() != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(CallsLeftRunning(), 0);
        if (module_ != nullptr)
            CloseSharedLibrary(module_);
        FakeModuleTest::TearDown();
    }

    void* module_ = nullptr;
    void (*hang_)(const char*) = nullptr;
    void (*release_)() = nullptr;
    int (*hanging_)() = nullptr;
};

} // namespace

TEST_P(ModuleThatNeverReturns, EndsTheCommandAsAFailedReadNamingTheStep) {
    const NeverReturns& c = GetParam();
    hang_(c.hangs);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--module", ModulePath()});
    std::ostringstream out;
    std::ostringstream err;
    const testing::InputFromText input(c.input);
    // On a thread of its own, so that a command that waits for the module with no limit fails the test
    // instead of hanging it.
    auto ran = std::async(std::launch::async, [&] {
        return RunCommand(*c.command, args, {out, err, 300ms});
    });
    if (ran.wait_for(10s) != std::future_status::ready) {
        release_();
        ran.wait();
        FAIL() << "the command waited for the module without a limit";
    }
    EXPECT_EQ(ran.get(), kExitReadFailed);
    EXPECT_EQ(err.str(), "kalvo-cli " + std::string(c.command->Name) +
                             ": no answer from the card or its reader driver within 300 ms (" + c.step +
                             " through the module \"" + ModulePath() + "\")\n");
    EXPECT_EQ(out.str(), "") << "nothing of a report or an operation that did not end";
    EXPECT_EQ(hanging_(), 1) << "the command ended while the module's call still waits";
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ModuleThatNeverReturns,
    ::testing::Values(
        NeverReturns{
            "ReportOpeningASession", &kReportCommand, {}, "C_OpenSession", "", "reading the certificates"},
        NeverReturns{
            "ReportListingTheSlots", &kReportCommand, {}, "C_GetSlotList", "", "reading the certificates"},
        NeverReturns{"PinWhoseReportNeverEnds",
                     &kPinCommand,
                     {"verify", "--pcsc-library", FAKE_PCSC_PATH},
                     "C_OpenSession",
                     "1234\n",
                     "reading the certificates"},
        NeverReturns{"CertsListingTheSlots",
                     &kCertsCommand,
                     {"--pcsc-library", FAKE_PCSC_PATH},
                     "C_GetSlotList",
                     "",
                     "reading the certificates"},
        NeverReturns{"CertsOpeningASession",
                     &kCertsCommand,
                     {"--pcsc-library", FAKE_PCSC_PATH},
                     "C_OpenSession",
                     "",
                     "reading the certificates"},
        NeverReturns{"PinVerifyAtTheLogin",
                     &kPinCommand,
                     {"verify", "--pcsc-library", FAKE_PCSC_PATH},
                     "C_Login",
                     "1234\n",
                     "running \"verify\""},
        NeverReturns{"PinChangeAtTheNewPin",
                     &kPinCommand,
                     {"change", "--pcsc-library", FAKE_PCSC_PATH},
                     "C_SetPIN",
                     "1234\n56789\n",
                     "running \"change\""}),
    [](const ::testing::TestParamInfo<NeverReturns>& i) { return std::string(i.param.name); });

} // namespace kalvo::cli
