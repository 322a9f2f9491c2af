// kalvo-cli report as a child process on the fake module: what it says when no token of the card is there.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace {

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

// Runs "kalvo-cli report" on the fake module, whose slots carry these token labels ("" is a slot without a
// token; nullptr sets no labels, so the module lists no slot).
CliRun RunReport(const char* labels) {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    const std::string base = ::testing::TempDir() + "kalvo-report-" + name;
    std::string command;
    if (labels != nullptr) {
        command = "KALVO_FAKE_PKCS11_LABELS='" + std::string(labels) + "' ";
    }
    command += std::string(KALVO_CLI_PATH) + " report --module " + KALVO_FAKE_PKCS11_PATH + " </dev/null >" +
               base + ".out 2>" + base + ".err";
    const int status = std::system(command.c_str());
    auto slurp = [](const std::string& file) {
        std::ostringstream text;
        text << std::ifstream(file).rdbuf();
        std::remove(file.c_str());
        return text.str();
    };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(base + ".out"), slurp(base + ".err")};
}

struct NoCardCase {
    const char* name;
    const char* labels;
    const char* why;
};

class ReportWithoutCardTokens : public ::testing::TestWithParam<NoCardCase> {};

TEST_P(ReportWithoutCardTokens, SaysInsertTheCardWithOneLineOfWhyAndExitsNoCard) {
    const CliRun run = RunReport(GetParam().labels);
    EXPECT_EQ(run.status, 5) << run.err;
    EXPECT_EQ(run.out, "Vstavi profesionalno kartico!\n");
    EXPECT_EQ(run.err,
              std::string("kalvo-cli report: no token labelled \"HPC-Entry\" or \"HPC-Qualified\" (") +
                  GetParam().why + ")\n");
}

INSTANTIATE_TEST_SUITE_P(Modules, ReportWithoutCardTokens,
                         ::testing::Values(NoCardCase{"NoReader", nullptr, "0 slots, 0 with a token"},
                                           NoCardCase{"NoCardInTheReaders", ",", "2 slots, 0 with a token"},
                                           NoCardCase{"OtherTokensOnly", "HPC-entry,Other,",
                                                      "3 slots, 2 with a token"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ReportWithCardTokens, OneTokenOfTheCardIsAReportAndSuccess) {
    const CliRun run = RunReport("Other,HPC-Qualified");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("Vrsta potrdila : HPC-Qualified\n", 0), 0u) << run.out;
    EXPECT_EQ(run.err, "");
}

} // namespace
