// The reader manager and kalvo-cli through the real pcscd and the virtual card: notifications, status,
// restarts.
#include "monitor_recorder.h"
#include "pcsc.h"
#include "virtual_card.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kalvo {
namespace {

using namespace std::chrono_literals;
using sim::AnswerStyle;
using sim::Secret;
using sim::SecretState;

// The answers to reset are written as upper-case hexadecimal without separators, the form in which
// the monitor log and kalvo-cli give them, so the tests can compare them as text.
constexpr const char* kAtrV2 = "3B2B0000640E3E02F031800E9000";
constexpr const char* kAtrV3 = "3B3B940000640E3E02F031800E9000";
constexpr const char* kAtrV6 = "3B7F96000080318065B085040120F20002829000";
// A second ATR that must also be reported as version 6, so the version can't be tied to a single
// ATR.
constexpr const char* kAtrV6Usb = "3B88800100000211778191007D";
// Has the same length and the same first five bytes as kAtrV2 but must not be recognised, so a
// comparison of the opening bytes alone would not be enough.
constexpr const char* kAtrHic = "3B2B000064053E020F31800E9000";

std::string R(int n) {
    return sim::VirtualReaderName(n);
}

// Needs a running pcscd with the virtual readers. The manager's events reach the log when a test
// pumps them by hand through PumpUntilLogged, so the log grows at known points of the test.
class MonitorBehindPcscd : public ::testing::Test {
protected:
    void SetUp() override {
        // Shared with the manager: it gets the queue for its calls, while the test keeps hold of
        // it to run those calls.
        runner = std::make_shared<CallQueue>();
        pcsc = std::make_unique<TPCSC>(runner);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on with an
        // unusable manager.
        ASSERT_TRUE(pcsc->Valid()) << "pcscd is not running";
        // The recording is attached before any test calls Start, so the first reader events are
        // logged too.
        RecordMonitorEvents(*pcsc, log);
    }
    // Each round gives the manager's queued calls 20 ms, delivers the events that came out of them
    // and then looks for the entry. The search covers the whole log, so an entry from an earlier
    // step is found as well. On timeout the result is false and the log keeps what arrived.
    bool PumpUntilLogged(const std::string& entry, std::chrono::seconds limit = 10s) {
        // The steady clock keeps the limit right even if the system time is changed during the
        // test.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            runner->RunFor(20ms);
            while (pcsc->HasPendingEvents())
                pcsc->ProcessEvent();
            if (std::find(log.begin(), log.end(), entry) != log.end())
                return true;
        }
        return false;
    }
    // Uses one fixed file name, so a second call in the same test replaces the first profile.
    std::filesystem::path Write(const sim::CardProfile& p) {
        sim::WriteProfile(p, dir / "card.json");
        return dir / "card.json";
    }

    // Declared first and therefore destroyed last, after the manager and its queue.
    sim::TempDir dir;
    std::shared_ptr<CallQueue> runner;
    std::unique_ptr<TPCSC> pcsc;
    std::vector<std::string> log;
};

} // namespace

TEST_F(MonitorBehindPcscd, InsertingAndRemovingTheCardNotifiesInOrder) {
    pcsc->Start();
    // This is the last of the four start-up entries. Waiting for it means that the first poll has
    // already found both readers empty; a card put in earlier could turn the "removed" entry of
    // reader 0 into an insertion.
    ASSERT_TRUE(PumpUntilLogged("removed:" + R(1)));
    {
        sim::VirtualCard card(Write(sim::MakeHpcProfile(kAtrV3)), {}, 0);
        ASSERT_TRUE(PumpUntilLogged("inserted:" + R(0) + ":" + kAtrV3));
        card.Remove();
        ASSERT_TRUE(PumpUntilLogged("removed:" + R(0)) && log.back() == "removed:" + R(0));
    }
    // Compares the complete log, so a repeated or additional notification fails the test just like
    // a missing one.
    EXPECT_THAT(log,
                ::testing::ElementsAre("found:" + R(0), "found:" + R(1), "removed:" + R(0), "removed:" + R(1),
                                       "inserted:" + R(0) + ":" + kAtrV3, "removed:" + R(0)));
}

namespace {

struct CliRun {
    // Stays -1 if the program could not be started and is also -1 if a signal ended it; a normal
    // exit gives 0 to 255.
    int exit = -1;
    std::string out;
};

// Runs kalvo-cli with arguments; standard error goes to the test's own.
CliRun RunCli(const std::string& args) {
    CliRun r;
    // popen hands the line to the shell, which splits args at spaces; "status --json" arrives as
    // two arguments.
    FILE* p = ::popen((std::string(KALVO_CLI) + " " + args).c_str(), "r");
    if (p == nullptr)
        return r;
    char buffer[4096];
    std::size_t n = 0;
    // Reads to the end of the output before pclose. Closing the pipe earlier would cut off a
    // program that is still writing.
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        r.out.append(buffer, n);
    // Waits for the program and returns its wait status, from which the exit code must still be
    // extracted.
    const int status = ::pclose(p);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

struct StatusCase {
    const char* name;
    const char* atr;
    int reader;
    // Changes the profile before the card is made; null leaves it as it is. A plain function
    // pointer is enough because the lambdas in the table capture nothing.
    void (*adjust)(sim::CardProfile&);
    int exit;
    std::string expected; // the whole standard output
};

// Puts together the whole output of the status command. The pin, spin and tpin blocks must end in
// a line break, since the next heading is joined on directly. The PUK block is fixed at 10
// remaining tries, so a case that changes the PUK can't use this function.
std::string Expected(const std::string& reader, const char* version, const char* atr, const std::string& pin,
                     const std::string& spin, const std::string& tpin, const std::string& allowed) {
    return "Reader: " + reader + "\nCard: HPC, version " + version + "\nATR: " + atr + "\nPIN\n" + pin +
           "PUK\n  Preostali poizkusi: 10\n  Status: OK\nSPIN\n" + spin + "TPIN\n" + tpin +
           "Allowed: " + allowed + "\n";
}

// The program's labels are Slovene: "Preostali poizkusi" are the remaining tries, "Neaktiviran" is
// not activated, "Neuporabljen" unused and "Zaklenjen" locked.
const std::string kPinOK = "  Preostali poizkusi: 3\n  Status: OK\n";
const std::string kSpinNew = "  Preostali poizkusi: 3\n  Status: Neaktiviran\n";
const std::string kTpinNew = "  Preostali poizkusi: 3\n  Status: Neuporabljen\n";
// The operations for a card whose PIN is not locked and whose SPIN is not yet activated. The order
// matters, since the output is compared as one text.
const std::string kNewCardAllowed = "change PIN, activate SPIN, verify PIN, verify SPIN";

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

// The parameter comes in through WithParamInterface because the fixture already derives from Test;
// TestWithParam would bring in a second Test base.
class CliStatus : public MonitorBehindPcscd, public ::testing::WithParamInterface<StatusCase> {};

} // namespace

TEST_P(CliStatus, PrintsTheLinesTheWindowShows) {
    const StatusCase& c = GetParam();
    sim::CardProfile profile = sim::MakeHpcProfile(c.atr, AnswerStyle::T0, c.exit == 5 ? "2" : "");
    // Has to happen before Write, because the card is given the file and not this object.
    if (c.adjust != nullptr)
        c.adjust(profile);
    // Stays in scope until after RunCli, so the card is present while the program reads it.
    sim::VirtualCard card(Write(profile), {}, c.reader);
    const CliRun run = RunCli("status");
    EXPECT_EQ(run.exit, c.exit);
    EXPECT_EQ(run.out, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, CliStatus,
    ::testing::Values(StatusCase{"Version2", kAtrV2, 0, nullptr, 0,
                                 Expected(R(0), "2", kAtrV2, kPinOK, kSpinNew, kTpinNew, kNewCardAllowed)},
                      StatusCase{"Version3InTheSecondReader", kAtrV3, 1, nullptr, 0,
                                 Expected(R(1), "3", kAtrV3, kPinOK, kSpinNew, kTpinNew, kNewCardAllowed)},
                      StatusCase{"Version6", kAtrV6, 0, nullptr, 0,
                                 Expected(R(0), "6", kAtrV6, kPinOK, kSpinNew, kTpinNew, kNewCardAllowed)},
                      StatusCase{"Version6UsbToken", kAtrV6Usb, 0, nullptr, 0,
                                 Expected(R(0), "6", kAtrV6Usb, kPinOK, kSpinNew, kTpinNew, kNewCardAllowed)},
                      StatusCase{"BlockedPin", kAtrV6, 0,
                                 [](sim::CardProfile& p) { p.secrets[Secret::Pin].triesLeft = 0; }, 0,
                                 Expected(R(0), "6", kAtrV6, "  Preostali poizkusi: 0\n  Status: Zaklenjen\n",
                                          kSpinNew, kTpinNew, "unblock PIN, activate SPIN, verify SPIN")},
                      StatusCase{"ActivatedSpin", kAtrV3, 0,
                                 [](sim::CardProfile& p) {
                                     p.secrets[Secret::Spin].state = SecretState::Activated;
                                     p.secrets[Secret::Tpin].triesLeft = 2;
                                 },
                                 0,
                                 Expected(R(0), "3", kAtrV3, kPinOK,
                                          "  Preostali poizkusi: 3\n  Status: Aktiviran\n",
                                          "  Preostali poizkusi: 2\n  Status: Uporabljen\n",
                                          "change PIN, change SPIN, verify PIN, verify SPIN")},
                      StatusCase{"HealthInsuranceCardIsNotRecognised", kAtrHic, 0, nullptr, 5, ""}),
    [](const ::testing::TestParamInfo<StatusCase>& i) { return std::string(i.param.name); });

TEST_F(MonitorBehindPcscd, CliStatusWithoutACardAndWithAnUnreadableOne) {
    // Run before the card is created. The exit code 5 is the same as for a card that is not
    // recognised, while 6 below means a recognised card whose reads failed.
    EXPECT_EQ(RunCli("status").exit, 5) << "no card at all";
    // A card without PIN records refuses every GET DATA: every read fails.
    sim::CardProfile profile = sim::MakeHpcProfile(kAtrV6);
    // The ATR stays in the profile, so the card is still recognised and the failure comes from
    // reading the records.
    profile.secrets.clear();
    sim::VirtualCard card(Write(profile), {}, 0);
    const CliRun run = RunCli("status --json");
    EXPECT_EQ(run.exit, 6);
    const auto j = nlohmann::json::parse(run.out);
    EXPECT_FALSE(j["ok"].get<bool>());
    EXPECT_EQ(j["reader"], R(0));
    // A failed read doesn't shorten the list: all four entries are there, each marked as not read
    // and with code 9.
    EXPECT_EQ(j["secrets"].size(), 4u);
    for (const auto& s : j["secrets"]) {
        EXPECT_FALSE(s["read"].get<bool>());
        EXPECT_EQ(s["code"], 9);
    }
    EXPECT_THAT(j["reason"].get<std::string>(), ::testing::StartsWith("read failed: PIN, PUK, SPIN, TPIN"));
}

// T=1 cards (and readers that fetch a T=0 card's answer themselves) return each record with 9000 at once.
TEST_F(MonitorBehindPcscd, CliStatusReadsACardThatAnswersAtOnce) {
    // The expected text equals that of the Version2 row, which uses AnswerStyle::T0, so the way
    // the card answers must leave no trace in the output.
    sim::VirtualCard card(Write(sim::MakeHpcProfile(kAtrV2, AnswerStyle::T1)), {}, 0);
    const CliRun run = RunCli("status");
    EXPECT_EQ(run.exit, 0);
    EXPECT_EQ(run.out, Expected(R(0), "2", kAtrV2, kPinOK, kSpinNew, kTpinNew, kNewCardAllowed));
}

// The secrets are listed as PIN, PUK, SPIN, TPIN, so index 0 is the locked PIN with code 1 and
// index 3 the unused TPIN with code 2. The locked PIN also flips two permissions: unblockPin is
// true and changePin false.
TEST_F(MonitorBehindPcscd, CliStatusJsonCarriesCodesAndOperations) {
    sim::CardProfile profile = sim::MakeHpcProfile(kAtrV6);
    profile.secrets[Secret::Pin].triesLeft = 0;
    sim::VirtualCard card(Write(profile), {}, 1);
    const CliRun run = RunCli("status --json");
    // Fatal, because parsing an empty or broken output would throw instead of giving a clear
    // failure.
    ASSERT_EQ(run.exit, 0);
    const auto j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j["reader"], R(1));
    EXPECT_EQ(j["version"], "6");
    EXPECT_EQ(j["secrets"][0]["code"], 1);
    EXPECT_EQ(j["secrets"][0]["status"], "Status: Zaklenjen");
    EXPECT_EQ(j["secrets"][1]["keyReference"], "81");
    EXPECT_EQ(j["secrets"][3]["code"], 2);
    EXPECT_TRUE(j["allowed"]["unblockPin"].get<bool>());
    EXPECT_FALSE(j["allowed"]["changePin"].get<bool>());
    EXPECT_TRUE(j["allowed"]["activateSpin"].get<bool>());
}

TEST_F(MonitorBehindPcscd, CliReadersListsBothVirtualReaders) {
    sim::VirtualCard card(Write(sim::MakeHpcProfile(kAtrV3)), {}, 1);
    const CliRun run = RunCli("readers --json");
    ASSERT_EQ(run.exit, 0);
    const auto j = nlohmann::json::parse(run.out);
    // Fatal, because indexing a constant JSON array beyond its end is undefined; the lines below
    // need both elements.
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0]["name"], R(0));
    EXPECT_EQ(j[0]["state"], "no card");
    EXPECT_EQ(j[1]["state"], "available");
    EXPECT_EQ(j[1]["atr"], kAtrV3);
    EXPECT_TRUE(j[1]["hpc"].get<bool>());
    EXPECT_EQ(j[1]["version"], "3");
}

namespace {

// kalvo-cli watch as a child process writing into a file that the test reads.
class WatchProcess {
public:
    explicit WatchProcess(const std::filesystem::path& output) : output_(output) {
        pid_ = ::fork();
        // The child turns its standard output into the file and replaces itself with the program.
        // If that fails it leaves through _exit with 127, which skips the exit handlers and
        // buffered output inherited from the test process.
        if (pid_ == 0) {
            const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            ::execl(KALVO_CLI, KALVO_CLI, "watch", static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~WatchProcess() {
        // Running also collects a child that has already ended, so the kill goes to a live one.
        // The test for a positive id matters because kill treats -1 as every process it may
        // signal. The waitpid afterwards keeps the killed child from remaining as a zombie.
        if (pid_ > 0 && Running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would own the same child, and both destructors would try to kill and collect it.
    WatchProcess(const WatchProcess&) = delete;
    WatchProcess& operator=(const WatchProcess&) = delete;

    // Reads the file afresh on each call. Before the child has created it, the stream fails to
    // open and the result is empty, which callers treat as nothing written yet.
    std::string Output() const {
        std::ifstream in(output_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::size_t Count(const std::string& what) const {
        const std::string text = Output();
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
    // Counts from the start of the output, so a caller waiting for new lines must add those
    // already seen. More matches than asked for also succeed.
    bool WaitForCount(const std::string& what, std::size_t count, std::chrono::seconds limit = 15s) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (Count(what) >= count)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // With WNOHANG, waitpid returns 0 while the child lives and its id once it has ended. That
    // second answer comes a single time, because it also releases the process, so the status is
    // stored and later calls rely on exited_.
    bool Running() {
        if (exited_)
            return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            status_ = status;
            return false;
        }
        return true;
    }
    // Interrupts it and waits, at most `limit`; its exit status, or -1 when it did not end.
    int Interrupt(std::chrono::seconds limit = 5s) {
        ::kill(pid_, SIGINT);
        const auto end = std::chrono::steady_clock::now() + limit;
        // The call to Running is what notices the end and fills status_; sleeping alone would
        // leave exited_ false.
        while (Running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        if (!exited_)
            return -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    }

private:
    std::filesystem::path output_;
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

// std::system returns a wait status and not the plain exit code, so callers should do no more than
// compare it with 0, which means that the script succeeded.
int Script(const std::string& name) {
    const std::string command = std::string(KALVO_SOURCE_DIR) + "/scripts/" + name + " " + KALVO_PCSCD_STATE;
    return std::system(command.c_str());
}

} // namespace

TEST(WatchBehindPcscd, SurvivesAPcscdRestartAndSeesReadersAndCardsAgain) {
    ::setenv("KALVO_PCSC_WAIT", KALVO_PCSC_WAIT_PROGRAM, 1);
    // Declared before the watch process and so destroyed after it, which keeps the output file's
    // directory in place until the child is gone.
    sim::TempDir dir;
    WatchProcess watch(dir / "watch.out");
    ASSERT_TRUE(watch.WaitForCount("reader-found", 2)) << watch.Output();

    ASSERT_EQ(Script("pcscd-stop.sh"), 0);
    const bool removed = watch.WaitForCount("reader-removed", 2);
    const bool alive = watch.Running();
    // pcscd comes back whatever happened, so the tests after this one find it.
    ASSERT_EQ(Script("pcscd-start.sh"), 0);
    EXPECT_TRUE(removed) << watch.Output();
    ASSERT_TRUE(alive) << "watch ended when pcscd stopped:\n" << watch.Output();

    // Four in total: two from the start and two more after the restart. Waiting for them ensures
    // that the readers are known again before the card goes in.
    ASSERT_TRUE(watch.WaitForCount("reader-found", 4)) << watch.Output();
    {
        const std::filesystem::path profile = dir / "card.json";
        sim::WriteProfile(sim::MakeHpcProfile(kAtrV6), profile);
        sim::VirtualCard card(profile, {}, 0);
        ASSERT_TRUE(watch.WaitForCount(std::string("card-inserted \"") + R(0) + "\" " + kAtrV6, 1))
            << watch.Output();
    }
    // An exit code of 0 means that the program handled the interrupt and ended normally; being
    // killed by the signal, or not ending in time, would give -1.
    EXPECT_EQ(watch.Interrupt(), 0) << watch.Output();
}

} // namespace kalvo
