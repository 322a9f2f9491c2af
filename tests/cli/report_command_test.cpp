// kalvo-cli report in process on the fake module: what it says when no token of the card is there.
#include "cli_command.h"
#include "fake_module_fixture.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace kalvo::cli {
namespace {

class ReportCommand : public kalvo::testing::FakeModuleTest {
protected:
    // Runs "kalvo-cli report" on the fake module, whose slots carry these token labels ("" is a slot
    // without a token).
    int RunReport(const std::vector<std::string>& labels) {
        CK_SLOT_ID id = 1;
        for (const std::string& label : labels) {
            fakep11::Slot slot;
            slot.Id = id++;
            slot.Label = label;
            slot.TokenInfoRv = label.empty() ? CKR_TOKEN_NOT_PRESENT : CKR_OK;
            Fake->Slots.push_back(slot);
        }
        // No reader in the fake PC/SC library: the module's own tokens are the card.
        return RunCommand(kReportCommand, {"--module", ModulePath(), "--pcsc-library", FAKE_PCSC_PATH},
                          {out, err});
    }

    std::ostringstream out;
    std::ostringstream err;
};

struct NoCardCase {
    const char* name;
    std::vector<std::string> labels;
    const char* why;
};

class ReportWithoutCardTokens : public ReportCommand, public ::testing::WithParamInterface<NoCardCase> {};

TEST_P(ReportWithoutCardTokens, SaysInsertTheCardWithOneLineOfWhyAndExitsNoCard) {
    EXPECT_EQ(RunReport(GetParam().labels), kExitNoCard) << err.str();
    EXPECT_EQ(out.str(), "Vstavi profesionalno kartico!\n");
    EXPECT_EQ(err.str(),
              std::string("kalvo-cli report: no token labelled \"HPC-Entry\" or \"HPC-Qualified\" (") +
                  GetParam().why + ")\n");
}

INSTANTIATE_TEST_SUITE_P(
    Modules, ReportWithoutCardTokens,
    ::testing::Values(NoCardCase{"NoReader", {}, "0 slots, 0 with a token"},
                      NoCardCase{"NoCardInTheReaders", {"", ""}, "2 slots, 0 with a token"},
                      NoCardCase{"OtherTokensOnly", {"HPC-entry", "Other", ""}, "3 slots, 2 with a token"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ReportCommand, OneTokenOfTheCardIsAReportAndSuccess) {
    EXPECT_EQ(RunReport({"Other", "HPC-Qualified"}), 0) << err.str();
    EXPECT_EQ(out.str().rfind("Vrsta potrdila : HPC-Qualified\n", 0), 0u) << out.str();
    EXPECT_EQ(err.str(), "");
}

} // namespace
} // namespace kalvo::cli
