// kalvo-cli pin in process on the fake module, its PINs read from standard input as a script gives them.
#include "cli_command.h"
#include "fake_module_fixture.h"
#include "fake_pcsc.h"
#include "test_platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace kalvo::cli {
namespace {

class PinCommand : public kalvo::testing::FakeModuleTest {
protected:
    void SetUp() override {
        FakeModuleTest::SetUp();
        fakepcsc::Reset(); // no reader: the PIN states afterwards are not read
        Fake->Slots = {TokenSlot(22, "HPC-Qualified"), TokenSlot(11, "HPC-Entry")};
    }

    int RunPin(const std::string& operation, const std::string& input) {
        testing::InputFromText stdinText(input);
        return RunCommand(
            kPinCommand, {operation, "--module", ModulePath(), "--pcsc-library", FAKE_PCSC_PATH}, {out, err});
    }

    std::ostringstream out;
    std::ostringstream err;
};

struct PinCase {
    const char* name;
    const char* operation;
    std::string input;
    int status;
    std::vector<std::string> calls;
    std::string out;      // the first line
    std::string errStart; // the start of standard error
};

void PrintTo(const PinCase& c, std::ostream* os) {
    *os << c.name;
}

class PinInput : public PinCommand, public ::testing::WithParamInterface<PinCase> {};

const std::string kNoReader = "kalvo-cli: PIN states not read: no reader\n";

} // namespace

// A pipe's lines reach the module as typed, Windows line ends included; a PIN of the wrong form and the end
// of input send nothing.
TEST_P(PinInput, ReachesTheModuleOnlyWhenWhole) {
    const PinCase& c = GetParam();
    EXPECT_EQ(RunPin(c.operation, c.input), c.status) << err.str();
    EXPECT_EQ(PinCalls(), c.calls);
    EXPECT_EQ(out.str().substr(0, out.str().find('\n') + 1), c.out);
    EXPECT_THAT(err.str(), ::testing::StartsWith(c.errStart));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PinInput,
    ::testing::Values(
        PinCase{
            "Verify", "verify", "1234\n", 0, {"C_Login(1,'1234')"}, "Preverjanje PIN uspelo!\n", kNoReader},
        PinCase{"ChangeWithCrLf",
                "change",
                "1234\r\n56789\r\n",
                0,
                {"C_SetPIN('1234','56789')"},
                "Spreminjanje PIN uspelo!\n",
                kNoReader},
        PinCase{"LastLineWithoutEnd",
                "spin-verify",
                "123456",
                0,
                {"C_Login(1,'123456')"},
                "Preverjanje SPIN uspelo!\n",
                kNoReader},
        PinCase{"NotDigits", "verify", "12a4\n", kExitUsage, {}, "", "kalvo-cli pin: PIN: dovoljene so samo"},
        PinCase{"EndOfInput", "verify", "", 1, {}, "Preverjanje PIN prekinjeno!\n", ""},
        PinCase{"SecondMissing", "unblock", "12345678\n", 1, {}, "Odklepanje PIN prekinjeno!\n", ""}),
    [](const ::testing::TestParamInfo<PinCase>& i) { return std::string(i.param.name); });

} // namespace kalvo::cli
