// kalvo-cli readers, status and watch in process against the fake PC/SC library: readers whose texts are not
// UTF-8, and cards or drivers that never answer.
#include "cli_command.h"
#include "cli_test_support.h"
#include "fake_pcsc.h"
#include "fake_pcsc_hpc.h"
#include "pcsc_reader.h"
#include "test_platform.h"

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace kalvo::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr const char* kReader = "Fake Reader 00 00";

fakepcsc::Bytes Text(const std::string& s) {
    fakepcsc::Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

class CardCommands : public ::testing::Test {
protected:
    void SetUp() override { fakepcsc::Reset(); }
    void TearDown() override {
        // A worker left inside a blocked call must come out before the next test resets the fake under it.
        fakepcsc::ReleaseBlocked();
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (CallsLeftRunning() != 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(CallsLeftRunning(), 0);
    }

    int Run(const CliCommand& command, std::vector<std::string> args,
            std::chrono::milliseconds limit = 300ms) {
        args.insert(args.end(), {"--pcsc-library", FAKE_PCSC_PATH});
        out.str({});
        err.str({});
        return RunCommand(command, args, CommandIo{out, err, limit});
    }

    // Asks the process to stop once a call is held in the fake, as a user's kill or Ctrl-C would.
    std::thread TerminateWhenBlocked() {
        return std::thread([] {
            const auto end = std::chrono::steady_clock::now() + 10s;
            while (fakepcsc::BlockedCalls() == 0 && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(10ms);
            testing::SendStopRequest();
        });
    }

    std::ostringstream out;
    std::ostringstream err;
};

} // namespace

namespace {

struct Usage {
    const char* name;
    const CliCommand* command;
    std::vector<std::string> args;
    std::string err; // the first line; the usage line follows
};

void PrintTo(const Usage& c, std::ostream* os) {
    *os << c.name;
}

class WrongUsage : public ::testing::TestWithParam<Usage> {};

} // namespace

// Every command takes its options and fails on wrong usage the same way, before anything reaches a card or
// token.
TEST_P(WrongUsage, SaysWhatAndHowAndEndsWithTheUsageStatus) {
    const Usage& c = GetParam();
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunCommand(*c.command, c.args, {out, err}), kExitUsage);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "kalvo-cli " + std::string(c.command->Name) + ": " + c.err + "\nusage: kalvo-cli " +
                             std::string(c.command->Name) + " " + std::string(c.command->Usage) + "\n");

    std::ostringstream help;
    EXPECT_EQ(RunCommand(*c.command, {"--help"}, {help, err}), 0);
    EXPECT_THAT(help.str(), ::testing::StartsWith("usage: kalvo-cli " + std::string(c.command->Name) + " "));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, WrongUsage,
    ::testing::Values(
        Usage{"ReadersExtraArgument", &kReadersCommand, {"--bogus"}, "unexpected argument \"--bogus\""},
        Usage{"StatusLibraryWithoutPath",
              &kStatusCommand,
              {"--json", "--pcsc-library"},
              "--pcsc-library needs a path"},
        Usage{"WatchSecondsNotANumber",
              &kWatchCommand,
              {"--seconds", "soon"},
              "--seconds needs a number of seconds"},
        Usage{"ReportExtraArgument", &kReportCommand, {"now"}, "unexpected argument \"now\""},
        Usage{"ReportModuleWithoutPath", &kReportCommand, {"--module"}, "--module needs a path"},
        Usage{"PinWithoutOperation", &kPinCommand, {}, "no operation given"},
        Usage{"PinUnknownOperation", &kPinCommand, {"frobnicate"}, "unknown operation \"frobnicate\""},
        Usage{"PinTwoOperations", &kPinCommand, {"verify", "change"}, "unexpected argument \"change\""}),
    [](const ::testing::TestParamInfo<Usage>& i) { return std::string(i.param.name); });

namespace {

struct NoService {
    const char* name;
    const CliCommand* command;
    bool libraryLoads; // false: a PC/SC library that is not there; true: the fake with its service stopped
    std::string err;   // after "kalvo-cli NAME: no PC/SC service: "
};

void PrintTo(const NoService& c, std::ostream* os) {
    *os << c.name;
}

class WithoutPCSCService : public CardCommands, public ::testing::WithParamInterface<NoService> {};

const std::string kMissingLibrary = ::testing::TempDir() + "no-such-pcsc-library";

} // namespace

// readers and status end with the no-service status whether the library does not load or its service does not
// run (SCARD_E_NO_SERVICE, as Windows answers while its smart-card service is stopped); watch ends only when
// the library does not load, and otherwise waits for the service.
TEST_P(WithoutPCSCService, EndsWithTheNoServiceStatus) {
    const NoService& c = GetParam();
    fakepcsc::AddReader(kReader);
    fakepcsc::SetServiceRunning(false);
    const std::string library = c.libraryLoads ? FAKE_PCSC_PATH : kMissingLibrary;
    EXPECT_EQ(RunCommand(*c.command, {"--pcsc-library", library}, {out, err}), kExitNoService);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "kalvo-cli " + std::string(c.command->Name) + ": no PC/SC service: " + c.err + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Commands, WithoutPCSCService,
    ::testing::Values(
        NoService{"ReadersNoLibrary", &kReadersCommand, false, "cannot load " + kMissingLibrary},
        NoService{"StatusNoLibrary", &kStatusCommand, false, "cannot load " + kMissingLibrary},
        NoService{"WatchNoLibrary", &kWatchCommand, false, "cannot load " + kMissingLibrary},
        NoService{"ReadersServiceStopped", &kReadersCommand, true, "the PC/SC daemon is not running"},
        NoService{"StatusServiceStopped", &kStatusCommand, true, "the PC/SC daemon is not running"}),
    [](const ::testing::TestParamInfo<NoService>& i) { return std::string(i.param.name); });

TEST_F(CardCommands, WatchWaitsForAServiceThatIsNotRunning) {
    fakepcsc::AddReader(kReader);
    fakepcsc::SetServiceRunning(false);
    EXPECT_EQ(Run(kWatchCommand, {"--seconds", "0.3"}, 10s), 0) << err.str();
    EXPECT_EQ(err.str(),
              "kalvo-cli watch: no PC/SC service: the PC/SC daemon is not running; waiting for it\n");
    EXPECT_EQ(out.str(), "");
}

TEST_F(CardCommands, ReadersJsonReplacesTextThatIsNotUtf8) {
    // A driver's bytes as they come: Latin-1 and a cut-off UTF-8 sequence. The name is pcsc-lite's bytes on
    // Linux; Windows hands names over as UTF-16, so there it arrives already replaced (and no longer names
    // the reader for a connection), and the attributes are read from the second reader.
    const std::string name = "Lecteur \xE9tendu";
    fakepcsc::AddReader(name);
    fakepcsc::AddReader(kReader);
    fakepcsc::SetAttribute(kReader, pcsc::kAttrVendorName, Text("Vend\xF6r"));
    fakepcsc::SetAttribute(kReader, pcsc::kAttrVendorIfdSerialNo, Text("SN-\xE2\x82"));
    ASSERT_EQ(Run(kReadersCommand, {"--json"}), 0) << err.str();
    const auto j = nlohmann::json::parse(out.str());
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0]["name"], "Lecteur \xEF\xBF\xBDtendu");
    EXPECT_EQ(j[0]["displayName"], "Lecteur \xEF\xBF\xBDtendu");
    EXPECT_EQ(j[1]["vendor"], "Vend\xEF\xBF\xBDr");
    EXPECT_EQ(j[1]["serial"], "SN-\xEF\xBF\xBD");
    EXPECT_EQ(err.str(), "");
}

namespace {

struct NeverAnswers {
    const char* name;
    const CliCommand* command;
    std::vector<std::string> args;
    const char* blocked; // the export that never returns
    std::string err;     // the whole of standard error
};

void PrintTo(const NeverAnswers& c, std::ostream* os) {
    *os << c.name;
}

class CardThatNeverAnswers : public CardCommands, public ::testing::WithParamInterface<NeverAnswers> {};

const std::string kPinRead = "(reading the PIN records from the card in \"Fake Reader 00 00\")\n";
const std::string kDetails = "(listing the readers and reading their details)\n";

} // namespace

TEST_P(CardThatNeverAnswers, EndsTheCommandAsAFailedRead) {
    const NeverAnswers& c = GetParam();
    fakepcsc::AddReader(kReader);
    fakepcsc::InsertCard(kReader, kAtrV6);
    fakepcsc::BlockCalls(c.blocked);
    EXPECT_EQ(Run(*c.command, c.args), 6);
    EXPECT_EQ(err.str(), c.err);
    EXPECT_EQ(fakepcsc::BlockedCalls(), 1u) << "the command ended before reaching the card";
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CardThatNeverAnswers,
    ::testing::Values(
        NeverAnswers{"StatusTransmit",
                     &kStatusCommand,
                     {},
                     "SCardTransmit",
                     "kalvo-cli status: no answer from the card or its reader driver within 300 ms " +
                         kPinRead},
        NeverAnswers{"StatusConnect",
                     &kStatusCommand,
                     {},
                     "SCardConnect",
                     "kalvo-cli status: no answer from the card or its reader driver within 300 ms " +
                         kPinRead},
        NeverAnswers{"ReadersAttribute",
                     &kReadersCommand,
                     {},
                     "SCardGetAttrib",
                     "kalvo-cli readers: no answer from the card or its reader driver within 300 ms " +
                         kDetails},
        NeverAnswers{"ReadersDirectConnect",
                     &kReadersCommand,
                     {"--json"},
                     "SCardConnect",
                     "kalvo-cli readers: no answer from the card or its reader driver within 300 ms " +
                         kDetails},
        NeverAnswers{
            "WatchReaderDetails",
            &kWatchCommand,
            {},
            "SCardGetAttrib",
            "kalvo-cli watch: no answer from the card or its reader driver within 300 ms (polling the "
            "readers)\n"}),
    [](const ::testing::TestParamInfo<NeverAnswers>& i) { return std::string(i.param.name); });

// Each connection to the service costs its handshake and, in pcscd, a thread: the one-shot status needs one,
// however many readers there are.
TEST_F(CardCommands, StatusReadsTheCardOverOneConnectionToTheService) {
    fakepcsc::AddReader(kReader);
    fakepcsc::AddReader("Fake Reader 00 01");
    fakepcsc::InsertCard(kReader, kAtrV6);
    fakepcsc::ScriptPinRecords(kReader, {"02", "03", "03", "03"});
    EXPECT_EQ(Run(kStatusCommand, {}), 0) << err.str();
    EXPECT_THAT(out.str(), HasSubstr("PIN\n  Preostali poizkusi: 2\n"));
    EXPECT_TRUE(fakepcsc::Unexpected().empty());
    EXPECT_EQ(fakepcsc::PendingApdus(kReader), 0u);
    EXPECT_EQ(fakepcsc::CallsOf("SCardEstablishContext").size(), 1u);
    EXPECT_EQ(fakepcsc::LiveContexts(), 0u);
    EXPECT_EQ(fakepcsc::OpenConnections(), 0u);
}

TEST_F(CardCommands, StatusJsonSaysWhyWhenTheCardNeverAnswers) {
    fakepcsc::AddReader(kReader);
    fakepcsc::InsertCard(kReader, kAtrV6);
    fakepcsc::BlockCalls("SCardTransmit");
    EXPECT_EQ(Run(kStatusCommand, {"--json"}), 6);
    const auto j = nlohmann::json::parse(out.str());
    EXPECT_FALSE(j["ok"].get<bool>());
    EXPECT_THAT(j["reason"].get<std::string>(), HasSubstr("no answer from the card or its reader driver"));
}

TEST_F(CardCommands, WatchEndsAtItsLimitWhileACallNeverReturns) {
    fakepcsc::AddReader(kReader);
    fakepcsc::BlockCalls("SCardGetAttrib");
    EXPECT_EQ(Run(kWatchCommand, {"--seconds", "0.2"}, 10s), 6);
    EXPECT_EQ(err.str(), "kalvo-cli watch: stopped without the answer of the card or its reader driver "
                         "(polling the readers)\n");
}

TEST_F(CardCommands, WatchEndsOnAStopRequestWhileACallNeverReturns) {
    fakepcsc::AddReader(kReader);
    fakepcsc::BlockCalls("SCardGetAttrib");
    std::thread terminate = TerminateWhenBlocked();
    EXPECT_EQ(Run(kWatchCommand, {}, 10s), 6);
    terminate.join();
    EXPECT_THAT(err.str(), HasSubstr("stopped without the answer"));
}

TEST_F(CardCommands, WatchEndsOnAStopRequestAndAtItsLimitWithStatusZero) {
    fakepcsc::AddReader(kReader);
    fakepcsc::InsertCard(kReader, kAtrV6);
    fakepcsc::BlockCalls("SCardTransmit"); // nothing in watch transmits: the thread stays free
    std::thread terminate([] {
        std::this_thread::sleep_for(300ms);
        testing::SendStopRequest();
    });
    EXPECT_EQ(Run(kWatchCommand, {}, 10s), 0) << err.str();
    terminate.join();
    EXPECT_THAT(out.str(), HasSubstr("card-inserted \"Fake Reader 00 00\" " + std::string(kAtrV6)));

    EXPECT_EQ(Run(kWatchCommand, {"--seconds", "0.3"}, 10s), 0) << err.str();
    EXPECT_THAT(out.str(), HasSubstr("reader-found \"Fake Reader 00 00\""));
}

} // namespace kalvo::cli
