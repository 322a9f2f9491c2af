// End to end on the virtual card: pcscd, kalvo-vcard with the demo profiles, libgclib.so, and kalvo-cli or
// OpenSC's pkcs11-tool in front.
#include "cli_test_support.h"
#include "virtual_card.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kalvo::e2e {
namespace {

using sim::TempDir;
using sim::VirtualCard;
using sim::VirtualCardOptions;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// What one finished command left behind. The exit value stays -1 when the program did not end by
// itself, for instance when a signal killed it, so it never equals a status the cases expect.
struct Outcome {
    int exit = -1;
    std::string out;
    std::string err;
};

// Runs a command line with the given standard input; PINs therefore never appear on a command line of ours.
Outcome Execute(const std::string& command, const std::string& input = "") {
    TempDir work;
    // The stream is a temporary that closes at the end of this statement, so the input is on disk
    // before the command starts. An empty input gives an empty file, and a read then meets its end
    // at once instead of waiting.
    std::ofstream(work / "in") << input;
    // The shell started by std::system does the redirection, so standard output and standard error
    // land in separate files and can be checked apart. The paths are quoted, while the command
    // goes in as it stands and the shell splits it into words.
    const std::string line = command + " <'" + (work / "in").string() + "' >'" + (work / "out").string() +
                             "' 2>'" + (work / "err").string() + "'";
    const int status = std::system(line.c_str());
    Outcome r;
    // std::system returns a wait status, not the exit code itself: it has to be taken apart before
    // it can be compared with 0, 1 or 2.
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadText(work / "out");
    r.err = ReadText(work / "err");
    return r;
}

// One complete run of kalvo-cli. Each line of the input answers one request for a secret, in the
// order the operation asks for them, so "1234\n5678\n" gives the old PIN and then the new one.
Outcome Cli(const std::string& args, const std::string& input = "") {
    return Execute(std::string(KALVO_CLI) + " " + args, input);
}

Outcome Pkcs11Tool(const std::string& args) {
    return Execute(std::string("pkcs11-tool --module '") + GCLIB_MODULE + "' " + args);
}

// Runs kalvo-cli on a pseudo-terminal of its own, as a user at a terminal runs it. Each answer is typed once
// its prompt has shown (the prompt turns the echo off first, which drops anything typed ahead). Output is
// whatever the terminal showed, standard output and error together.
Outcome CliAtTerminal(const std::string& args,
                      const std::vector<std::pair<std::string, std::string>>& answers) {
    const std::string command = std::string(KALVO_CLI) + " " + args;
    int terminal = -1;
    // The child gets the new terminal as its standard input, output and error, and the parent
    // keeps the other end. A terminal shows line ends as a carriage return and a line feed, so
    // texts looked for in this output should not span a line break.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid < 0)
        throw std::runtime_error("forkpty failed");
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // Reached only if the shell could not be started. _exit leaves without running the exit
        // handlers that the child copied from the test program, and 127 is the shell's usual
        // status for a command that cannot be run.
        _exit(127);
    }
    Outcome r;
    std::size_t answered = 0;
    std::size_t searchFrom = 0;
    // The limit covers the whole conversation, not each prompt, so a prompt that never comes ends
    // the case after 60 seconds instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{terminal, POLLIN, 0};
        // The wait is cut to 100 ms so that the loop comes round even when the terminal is silent.
        // That lets it notice the deadline, and also answer a second prompt that arrived in the
        // same read as the first, since one pass types at most one answer.
        if (poll(&ready, 1, 100) > 0) {
            char buffer[512];
            const ssize_t n = read(terminal, buffer, sizeof buffer);
            if (n <= 0)
                break; // the program ended and closed the terminal
            r.out.append(buffer, static_cast<std::size_t>(n));
        }
        if (answered < answers.size()) {
            // The search runs over all the text gathered so far, not just the last read, because a
            // prompt can be split between two reads.
            const std::size_t prompt = r.out.find(answers[answered].first, searchFrom);
            if (prompt != std::string::npos) {
                const std::string line = answers[answered].second + "\n";
                if (write(terminal, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                    break;
                // The next search starts behind this prompt, so that text already answered is not
                // taken for the next prompt. Without it, an expected text that also occurs in an
                // earlier prompt would be answered too soon.
                searchFrom = prompt + answers[answered].first.size();
                ++answered;
            }
        }
    }
    // A child that is still running at the deadline must be killed first, or the waitpid below
    // would block for as long as it runs. Its exit value then comes out as -1.
    if (std::chrono::steady_clock::now() >= deadline)
        kill(pid, SIGKILL);
    // Waiting collects the child, so none is left as a zombie, and yields the status that is
    // decoded in the same way as in Execute.
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The demo profiles, with certificates made anew when the last ones are more than an hour old, so that the
// one meant to expire in 20 days always does, or older than the script that makes them, so that changed demo
// secrets reach the cases. The cases of this program never run side by side (they share the virtual readers),
// so one writer at a time is enough.
std::filesystem::path Profile(const std::string& name) {
    const std::filesystem::path dir(E2E_PROFILES);
    const std::filesystem::path file = dir / (name + ".json");
    // The error codes keep last_write_time from throwing. A profile that does not exist yet sets
    // the first one, which counts as a reason to make the profiles. A script whose time cannot be
    // read merely drops the comparison of ages.
    std::error_code ec;
    std::error_code scriptEc;
    const auto written = std::filesystem::last_write_time(file, ec);
    const auto script = std::filesystem::last_write_time(MAKE_DEMO_PROFILES, scriptEc);
    if (ec || std::filesystem::file_time_type::clock::now() - written > std::chrono::hours(1) ||
        (!scriptEc && script > written)) {
        const Outcome made = Execute(std::string("'") + MAKE_DEMO_PROFILES + "' '" + dir.string() + "' " +
                                     KALVO_ISSUER_OID_ARC);
        if (made.exit != 0)
            throw std::runtime_error("cannot make the demo profiles: " + made.err);
    }
    return file;
}

// The lines kalvo-cli prints for one secret after an operation and in its status.
std::string Secret(const std::string& name, int tries, const std::string& status) {
    // Secret("PIN", 2, "OK") gives "PIN", "  Preostali poizkusi: 2" and "  Status: OK", each on
    // its own line. As "PIN" is also the tail of "SPIN" and "TPIN", the status word helps tie a
    // match to the secret that is meant.
    return name + "\n  Preostali poizkusi: " + std::to_string(tries) + "\n  Status: " + status + "\n";
}

// Gives each case a freshly inserted card and an empty directory for its state, so tries spent or
// PINs changed in one case do not reach the next. Within a case the state file outlives the card
// object, and a second Insert names the same file.
class OnCard : public ::testing::Test {
protected:
    void Insert(const std::string& profile, std::optional<std::uint8_t> removeAt = std::nullopt) {
        // The new card is built before the assignment lets go of the old one. A case that wants
        // another card in the same reader therefore has to reset card_ first, as the case with the
        // pulled card does.
        card_ = std::make_unique<VirtualCard>(
            VirtualCardOptions{Profile(profile), dir_ / "state.json", 0, removeAt, true});
    }
    void SetUp() override { Insert("hpc-v6"); }
    std::string State() const { return ReadText(dir_ / "state.json"); }

    // Declared before the card because members are destroyed in reverse order: the card goes
    // first, while the directory with its state file still exists.
    TempDir dir_;
    std::unique_ptr<VirtualCard> card_;
};

// ---- The certificate report of both tokens, for each demo card ----

struct ReportCase {
    // The profile to insert and the texts its report must show. The profile's name also becomes
    // the name of the case.
    const char* profile;
    const char* model;
    const char* serial;
    const char* givenName;
    const char* surname;
    const char* birth;
};
// GoogleTest finds this overload through the type's namespace and prints the profile's name for a
// failed case, instead of the raw bytes of the struct.
void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.profile;
}

class Report : public OnCard, public ::testing::WithParamInterface<ReportCase> {
protected:
    // Replaces the base SetUp instead of calling it, so that only the profile of the case is
    // inserted and not the v6 card as well.
    void SetUp() override { Insert(GetParam().profile); }
};

// The warning says 19 days although the certificate is made for 20. Some time has always passed
// since it was made, up to about the hour that Profile allows, so only 19 whole days are left.
TEST_P(Report, ShowsBothTokensWithHolderDataAndTheExpiryWarning) {
    const ReportCase& c = GetParam();
    const Outcome r = Cli("report");
    ASSERT_EQ(r.exit, 0) << r.err;
    // The expected text runs without a gap from the kind of token to its number of certificates.
    // That ties the 2 to the entry token and the 1 to the qualified one; separate checks would
    // also pass with the two swapped.
    const std::string entry = std::string("Vrsta potrdila : HPC-Entry\nVerzija kartice : ") + c.model +
                              "\nSerijska številka : " + c.serial + "\nŠtevilo potrdil : 2\n";
    const std::string qualified = std::string("Vrsta potrdila : HPC-Qualified\nVerzija kartice : ") +
                                  c.model + "\nSerijska številka : " + c.serial + "\nŠtevilo potrdil : 1\n";
    EXPECT_THAT(r.out, HasSubstr(entry));
    EXPECT_THAT(r.out, HasSubstr(qualified));
    EXPECT_THAT(r.out, HasSubstr(std::string("   Ime  : ") + c.givenName + "\n   Priimek : " + c.surname +
                                 "\n   Datum rojstva  : " + c.birth + "\n"));
    // One space before the colon here, two in the check above: the birth date is printed in two
    // layouts, and each check matches just one of them.
    EXPECT_THAT(r.out, HasSubstr(std::string("   Datum rojstva : ") + c.birth + "\n"));
    EXPECT_THAT(r.out, HasSubstr("   Izdajatelj : Demo HPC CA\n"));
    // The entry token's second certificate is made to expire 20 days after the profiles were written.
    EXPECT_THAT(r.out, HasSubstr("   Digitalno potrdilo poteče v 19 dneh.\n"));
    EXPECT_THAT(r.out, HasSubstr("   POZOR : NAROČITE NOVO KARTICO!"));
    // The warning must not be followed directly by a second one, with only an empty line between
    // them.
    EXPECT_THAT(r.out, Not(HasSubstr(" POZOR : NAROČITE NOVO KARTICO!\n\n POZOR")));
}

// The third argument names the cases. It cuts the first four characters, so "hpc-v6" becomes "v6",
// because GoogleTest does not accept a hyphen in a case name.
INSTANTIATE_TEST_SUITE_P(DemoCards, Report,
                         ::testing::Values(ReportCase{"hpc-v6", "HPC v6", "8038600000012345",
                                                      "Žiga Boštjan Čedomir", "Kovačič", "15.03.1975"},
                                           ReportCase{"hpc-v2", "HPC v2", "8038600000067890",
                                                      "Špela Živa Čuk", "Žnidaršič", "02.11.1982"}),
                         [](const auto& p) { return std::string(p.param.profile).substr(4); });

// ---- Two cards in two readers: only the current reader's card ----

// The v6 card in one reader and the v2 card in the other, in each order of insertion: status, report and
// certs show the card of the first reader that holds one, and nothing of the other; once that card is out,
// the other one.
class TwoCards : public ::testing::TestWithParam<bool> {
protected:
    // The state file is named after the profile, so the two cards in the shared directory keep
    // separate states. The caller owns the card and takes it out by destroying it.
    std::unique_ptr<VirtualCard> Card(const std::string& profile, int reader) {
        return std::make_unique<VirtualCard>(
            VirtualCardOptions{Profile(profile), dir_ / (profile + ".json"), reader, std::nullopt, true});
    }
    TempDir dir_;
};

TEST_P(TwoCards, EachCommandShowsOnlyTheFirstReadersCard) {
    const bool v6First = GetParam();
    // The order of these two statements is the order of insertion, which is what the parameter
    // varies. The readers stay the same: v6 in reader 0 and v2 in reader 1.
    std::unique_ptr<VirtualCard> first = v6First ? Card("hpc-v6", 0) : Card("hpc-v2", 1);
    std::unique_ptr<VirtualCard> second = v6First ? Card("hpc-v2", 1) : Card("hpc-v6", 0);
    // Reader 0 holds the v6 card either way: it is the card shown.
    const std::string v6Serial = "Serijska številka : 8038600000012345";
    const std::string v2Serial = "Serijska številka : 8038600000067890";
    const Outcome status = Cli("status");
    ASSERT_EQ(status.exit, 0) << status.err;
    EXPECT_THAT(status.out, HasSubstr("Reader: Virtual PCD 00 00\nCard: HPC, version 6\n"));
    const Outcome report = Cli("report");
    ASSERT_EQ(report.exit, 0) << report.err;
    EXPECT_THAT(report.out, HasSubstr(v6Serial));
    EXPECT_THAT(report.out, Not(HasSubstr(v2Serial)));
    EXPECT_THAT(report.out, Not(HasSubstr("Špela"))) << "the other card's holder is never shown";
    const Outcome certs = Cli("certs --json");
    ASSERT_EQ(certs.exit, 0) << certs.err;
    const auto j = nlohmann::json::parse(certs.out);
    // One card has two tokens, so a count of 2 with both cards inserted shows that the other card
    // adds none. The 2 and 1 certificates below are those of the entry and the qualified token.
    ASSERT_EQ(j["tokens"].size(), 2u);
    EXPECT_EQ(j["tokens"][0]["certificates"].size(), 2u);
    EXPECT_EQ(j["tokens"][1]["certificates"].size(), 1u);

    // The v6 card leaves: the v2 card in reader 1 is the card now.
    (v6First ? first : second).reset();
    const Outcome after = Cli("report");
    ASSERT_EQ(after.exit, 0) << after.err;
    EXPECT_THAT(after.out, HasSubstr(v2Serial));
    EXPECT_THAT(after.out, Not(HasSubstr(v6Serial)));
    const Outcome statusAfter = Cli("status");
    EXPECT_THAT(statusAfter.out, HasSubstr("Reader: Virtual PCD 00 01\nCard: HPC, version 2\n"));
}

INSTANTIATE_TEST_SUITE_P(Orders, TwoCards, ::testing::Bool(), [](const auto& p) {
    return p.param ? std::string("V6First") : std::string("V2First");
});

// ---- PIN operations through kalvo-cli ----

using PinFlows = OnCard;

// The counter goes from 3 to 2 with the wrong PIN and back to 3 with the right one. Each Cli call
// is a process of its own, so the count has to come from the card and not from the memory of the
// program.
TEST_F(PinFlows, WrongPinSpendsATryThatTheRightPinGivesBack) {
    const Outcome wrong = Cli("pin verify", "1111\n");
    EXPECT_EQ(wrong.exit, 1);
    // The message gives the tries the card reports after the try.
    EXPECT_THAT(wrong.out, AllOf(HasSubstr("Preverjanje PIN ni uspelo! Napačen PIN. Preostali poizkusi: 2. "
                                           "(CKR_PIN_INCORRECT)\n"),
                                 HasSubstr(Secret("PIN", 2, "OK"))));
    const Outcome right = Cli("pin verify", "1234\n");
    EXPECT_EQ(right.exit, 0) << right.err;
    EXPECT_THAT(right.out, AllOf(HasSubstr("Preverjanje PIN uspelo!\n"), HasSubstr(Secret("PIN", 3, "OK"))));
}

TEST_F(PinFlows, BlockedPinIsUnblockedWithThePuk) {
    // Three wrong PINs leave 2, 1 and 0 tries. The last one is still answered as incorrect, with
    // the advice to unblock added; only the attempt after it gets the answer that the PIN is
    // locked.
    for (int left = 2; left >= 0; --left) {
        const Outcome r = Cli("pin verify", "0000\n");
        ASSERT_THAT(r.out, HasSubstr(left == 0 ? Secret("PIN", 0, "Zaklenjen") : Secret("PIN", left, "OK")));
        if (left == 0) {
            EXPECT_THAT(r.out,
                        HasSubstr("Napačen PIN. Preostali poizkusi: 0. PIN je zaklenjen. Odklenite ga z "
                                  "gumbom »Odkleni PIN« in kodo PUK. (CKR_PIN_INCORRECT)\n"));
        }
    }
    // The status also names the operations that make sense now: with the PIN blocked it offers to
    // unblock it and no longer to change it.
    const Outcome status = Cli("status");
    EXPECT_THAT(status.out, AllOf(HasSubstr("unblock PIN"), Not(HasSubstr("change PIN"))));
    // Blocked, the right PIN is refused too, and the message says how to unblock it.
    EXPECT_THAT(
        Cli("pin verify", "1234\n").out,
        HasSubstr("Preverjanje PIN ni uspelo! PIN je zaklenjen. Odklenite ga z gumbom »Odkleni PIN« in "
                  "kodo PUK. (CKR_PIN_LOCKED)\n"));

    // From a pipe the new PIN is read once, without the repeat that a terminal asks for. Success
    // restores the PIN to 3 tries and leaves the PUK at 10, and the PIN that works afterwards is
    // the new one.
    const Outcome unblock = Cli("pin unblock", "12345678\n4321\n");
    EXPECT_EQ(unblock.exit, 0) << unblock.err;
    EXPECT_THAT(unblock.out, AllOf(HasSubstr("Odklepanje PIN uspelo!"), HasSubstr(Secret("PIN", 3, "OK")),
                                   HasSubstr(Secret("PUK", 10, "OK"))));
    EXPECT_THAT(unblock.out, Not(HasSubstr("4321")));
    EXPECT_THAT(Cli("pin verify", "4321\n").out, HasSubstr("Preverjanje PIN uspelo!\n"));
}

TEST_F(PinFlows, WrongPukSpendsAPukTryAndLeavesThePinBlocked) {
    for (int i = 0; i < 3; ++i)
        Cli("pin verify", "0000\n");
    // The wrong PUK has the full eight digits on purpose. A shorter one would be refused before it
    // reached the card and would cost no try, whereas this one takes the PUK from 10 to 9.
    const Outcome r = Cli("pin unblock", "87654321\n4321\n");
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(r.out, AllOf(HasSubstr("Odklepanje PIN ni uspelo! Napačen PUK. Preostali poizkusi: 9. "
                                       "(CKR_PIN_INCORRECT)\n"),
                             HasSubstr(Secret("PIN", 0, "Zaklenjen")), HasSubstr(Secret("PUK", 9, "OK"))));
}

TEST_F(PinFlows, SpinIsActivatedWithTheTpin) {
    const Outcome before = Cli("status");
    EXPECT_THAT(before.out, AllOf(HasSubstr(Secret("SPIN", 3, "Neaktiviran")),
                                  HasSubstr(Secret("TPIN", 3, "Neuporabljen")), HasSubstr("activate SPIN"),
                                  Not(HasSubstr("change SPIN"))));
    // Six digits, so that the length check lets the code through and the answer is about the SPIN
    // not being active yet.
    const Outcome early = Cli("pin spin-verify", "000000\n");
    EXPECT_THAT(early.out,
                HasSubstr("Preverjanje SPIN ni uspelo! SPIN še ni aktiviran. Najprej ga aktivirajte z gumbom "
                          "»Aktiviraj SPIN« in kodo TPIN. (CKR_USER_PIN_NOT_INITIALIZED)\n"));

    // The TPIN comes first and then the SPIN to be set. Afterwards the TPIN still shows 3 tries,
    // and it is the status that changes to used.
    const Outcome activate = Cli("pin spin-activate", "24681357\n112233\n");
    EXPECT_EQ(activate.exit, 0) << activate.err;
    EXPECT_THAT(activate.out,
                AllOf(HasSubstr("Aktiviranje KDP uspelo!"), HasSubstr(Secret("SPIN", 3, "Aktiviran")),
                      HasSubstr(Secret("TPIN", 3, "Uporabljen")), Not(HasSubstr("112233"))));
    const Outcome after = Cli("status");
    EXPECT_THAT(after.out, AllOf(HasSubstr("change SPIN"), Not(HasSubstr("activate SPIN"))));
    EXPECT_THAT(Cli("pin spin-verify", "112233\n").out, HasSubstr("Preverjanje SPIN uspelo!\n"));
    // The transport PIN is used up: a second activation fails.
    EXPECT_THAT(Cli("pin spin-activate", "24681357\n556677\n").out, HasSubstr("Aktiviranje KDP ni uspelo! "));
}

TEST_F(PinFlows, WrongTpinLeavesTheSpinInactive) {
    const Outcome r = Cli("pin spin-activate", "11111111\n112233\n");
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(r.out, AllOf(HasSubstr("Aktiviranje KDP ni uspelo! Napačen TPIN. Preostali poizkusi: 2. "
                                       "(CKR_PIN_INCORRECT)\n"),
                             HasSubstr(Secret("SPIN", 3, "Neaktiviran")),
                             HasSubstr(Secret("TPIN", 2, "Neuporabljen"))));
}

// One secret and its operations. The secret's name selects the preparation in SetUp and appears in
// the expected messages, and activeStatus is what the status shows while the secret is usable.
struct ChangeCase {
    const char* name;
    const char* operation;
    const char* verify;
    const char* oldPin;
    const char* newPin;
    const char* success;
    const char* failure;
    const char* secret;
    const char* activeStatus;
};
void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

class Change : public OnCard, public ::testing::WithParamInterface<ChangeCase> {
protected:
    // A SPIN can only be changed once it is active. The value set here has to equal oldPin of the
    // Spin case, 112233. If this assertion fails, GoogleTest skips the body of the test.
    void SetUp() override {
        OnCard::SetUp();
        if (std::string(GetParam().secret) == "SPIN") {
            ASSERT_EQ(Cli("pin spin-activate", "24681357\n112233\n").exit, 0);
        }
    }
};

TEST_P(Change, NewValueWorksAndOldOneNoLonger) {
    const ChangeCase& c = GetParam();
    const Outcome r = Cli(std::string("pin ") + c.operation, std::string(c.oldPin) + "\n" + c.newPin + "\n");
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.out, AllOf(HasSubstr(c.success), Not(HasSubstr(c.newPin))));
    // The new value is tried before the old one. The failure of the old one then shows that the
    // change replaced the value, not that verifying fails in general.
    EXPECT_THAT(Cli(std::string("pin ") + c.verify, std::string(c.newPin) + "\n").exit, 0);
    EXPECT_THAT(Cli(std::string("pin ") + c.verify, std::string(c.oldPin) + "\n").exit, 1);
}

TEST_P(Change, WrongOldValueSpendsATry) {
    const ChangeCase& c = GetParam();
    // 999999 fits the limits of both secrets, 4 to 8 digits for the PIN and 6 for the SPIN, and is
    // neither's value. So it reaches the card and takes the counter from 3 to 2.
    const Outcome r = Cli(std::string("pin ") + c.operation, std::string("999999\n") + c.newPin + "\n");
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(r.out, AllOf(HasSubstr(c.failure), HasSubstr(Secret(c.secret, 2, c.activeStatus))));
}

// A new value too short for the PIN dialog is refused by kalvo-cli before the module is asked, and costs no
// try.
TEST_P(Change, TooShortNewValueCostsNoTry) {
    const ChangeCase& c = GetParam();
    // Two digits are below the minimum of both secrets. Status 2 marks input refused by the
    // program itself, as opposed to 1 for an operation that was tried and failed.
    const Outcome r = Cli(std::string("pin ") + c.operation, std::string(c.oldPin) + "\n12\n");
    EXPECT_EQ(r.exit, 2);
    EXPECT_THAT(r.err, HasSubstr(std::string("Najkrajša dovoljena dolžina Novi ") + c.secret + " je "));
    EXPECT_EQ(r.out, "");
    // The refused run printed no states, so a separate status call shows the 3 tries, and the last
    // check shows that the old value still holds.
    EXPECT_THAT(Cli("status").out, HasSubstr(Secret(c.secret, 3, c.activeStatus)));
    EXPECT_THAT(Cli(std::string("pin ") + c.verify, std::string(c.oldPin) + "\n").exit, 0);
}

INSTANTIATE_TEST_SUITE_P(Secrets, Change,
                         ::testing::Values(ChangeCase{"Pin", "change", "verify", "1234", "5678",
                                                      "Spreminjanje PIN uspelo!",
                                                      "Spreminjanje PIN ni uspelo! Napačen PIN. Preostali "
                                                      "poizkusi: 2. (CKR_PIN_INCORRECT)\n",
                                                      "PIN", "OK"},
                                           ChangeCase{"Spin", "spin-change", "spin-verify", "112233",
                                                      "135790", "Spreminjanje SPIN uspelo!",
                                                      "Spreminjanje SPIN ni uspelo! Napačen SPIN. Preostali "
                                                      "poizkusi: 2. (CKR_PIN_INCORRECT)\n",
                                                      "SPIN", "Aktiviran"}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- What kalvo-cli pin refuses before anything reaches the module ----

struct RefusedCase {
    // What is typed for an operation, and the refusal expected. The input has a line for each
    // secret asked for, and typed is the part that must not come back in the error text.
    const char* name;
    const char* operation;
    const char* input;
    const char* message;
    const char* typed; // must not be echoed back
};
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class Refused : public OnCard, public ::testing::WithParamInterface<RefusedCase> {};

// The PIN dialog's limits from the same table (PIN 4-8, PUK 8, SPIN 6, TPIN 8, ASCII digits only): what the
// dialog would not let through is refused with status 2, no operation message, and no PIN command on the
// card.
TEST_P(Refused, SecretOutsideTheDialogsLimitsNeverReachesTheCard) {
    const RefusedCase& c = GetParam();
    const Outcome r = Cli(std::string("pin ") + c.operation, c.input);
    EXPECT_EQ(r.exit, 2);
    EXPECT_THAT(r.err, HasSubstr(std::string("kalvo-cli pin: ") + c.message + "\n"));
    EXPECT_THAT(r.err, Not(HasSubstr(c.typed)));
    EXPECT_EQ(r.out, "");
    // Other commands may well have reached the card, so each recorded one is compared with the
    // starts of the PIN commands. Searching backwards from position 0 can match only at the very
    // beginning, so the same digits further along do not count.
    for (const std::string& command : card_->Commands()) {
        for (const char* pinCommand : {"0020", "0024", "002C"})
            EXPECT_NE(command.rfind(pinCommand, 0), 0u) << command;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, Refused,
    ::testing::Values(
        RefusedCase{"ShortPin", "verify", "123\n", "Najkrajša dovoljena dolžina PIN je 4 !", "123\n"},
        RefusedCase{"LongPin", "verify", "123456789\n", "Najdaljša dovoljena dolžina PIN je 8 !",
                    "123456789"},
        RefusedCase{"Letter", "verify", "12a4\n", "PIN: dovoljene so samo številke!", "12a4"},
        RefusedCase{"OtherScriptDigits", "verify", "\u0661\u0662\u0663\u0664\n",
                    "PIN: dovoljene so samo številke!", "\u0661\u0662"},
        RefusedCase{"Blank", "change", "1234\n12 34\n", "Novi PIN: dovoljene so samo številke!", "12 34"},
        RefusedCase{"ShortPuk", "unblock", "1234567\n4321\n", "Najkrajša dovoljena dolžina PUK je 8 !",
                    "1234567"},
        RefusedCase{"LongSpin", "spin-verify", "1122334\n", "Najdaljša dovoljena dolžina SPIN je 6 !",
                    "1122334"},
        RefusedCase{"SixDigitTpin", "spin-activate", "654321\n112233\n",
                    "Najkrajša dovoljena dolžina TPIN je 8 !", "654321"},
        RefusedCase{"EightDigitNewSpin", "spin-activate", "24681357\n11223344\n",
                    "Najdaljša dovoljena dolžina SPIN je 6 !", "11223344"}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- At a terminal: no echo, and a new PIN typed twice ----

TEST_F(PinFlows, NewPinThatDoesNotMatchItsRepeatIsNotSent) {
    // The repeat differs in its last digit. The output is everything the terminal showed, so the
    // absence of 1234 and 5678 also proves that the echo was off while they were typed.
    const Outcome r = CliAtTerminal(
        "pin change", {{"PIN: ", "1234"}, {"Novi PIN: ", "5678"}, {"Novi PIN (ponovno): ", "5679"}});
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(r.out,
                AllOf(HasSubstr("vnosa »Novi PIN« se ne ujemata"), HasSubstr("Spreminjanje PIN prekinjeno!"),
                      Not(HasSubstr("5678")), Not(HasSubstr("1234"))));
    // The mismatch is found before anything is sent: no recorded command starts with 0024, and the
    // old PIN still works afterwards.
    for (const std::string& command : card_->Commands())
        EXPECT_NE(command.rfind("0024", 0), 0u) << command;
    EXPECT_EQ(Cli("pin verify", "1234\n").exit, 0);
}

TEST_F(PinFlows, NewSpinTypedTwiceAtATerminalActivates) {
    const Outcome r = CliAtTerminal(
        "pin spin-activate", {{"TPIN: ", "24681357"}, {"SPIN: ", "112233"}, {"SPIN (ponovno): ", "112233"}});
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_THAT(r.out, AllOf(HasSubstr("Aktiviranje KDP uspelo!"), Not(HasSubstr("112233")),
                             Not(HasSubstr("24681357"))));
    EXPECT_THAT(Cli("pin spin-verify", "112233\n").out, HasSubstr("Preverjanje SPIN uspelo!\n"));
}

TEST_F(PinFlows, CardPulledDuringVerifyFailsCleanlyAndSpendsNoTry) {
    // SetUp has already put in a card that stays, so it is taken out before the one that leaves at
    // 0x20 goes into the same reader.
    card_.reset();
    Insert("hpc-v6", 0x20);
    const Outcome r = Cli("pin verify", "1234\n");
    EXPECT_EQ(r.exit, 1);
    EXPECT_THAT(r.out, HasSubstr("Preverjanje PIN ni uspelo! Kartice ni več v čitalniku ali se ne odziva. "
                                 "Vstavite jo znova in ponovite postopek. (CKR_"));
    // The card is gone by the time the states would be printed, so the command reports that it
    // could not read them.
    EXPECT_THAT(r.err, HasSubstr("PIN states not read"));
    // The state file is read only after the card has finished, so that the checks see its final
    // content.
    card_->WaitUntilGone();
    EXPECT_THAT(State(), HasSubstr("\"tries_left\": 3"));
    // Several secrets start with 3 tries, so finding a 3 alone would not show that the PIN kept
    // its own. That no counter stands at 2 does.
    EXPECT_THAT(State(), Not(HasSubstr("\"tries_left\": 2")));
}

// ---- OpenSC's pkcs11-tool as an independent caller of the module ----

using Pkcs11ToolOnCard = OnCard;

// Each reader takes two slots, one for each token: slots 0 and 1 belong to the first reader, and
// slot 2 begins the second, which is empty.
TEST_F(Pkcs11ToolOnCard, ListsTwoTokensForTheCardAndEmptySlotsForTheEmptyReader) {
    const Outcome r = Pkcs11Tool("-L");
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Slot 0 (0x0): Virtual PCD 00 00\n  token label        : HPC-Entry\n"));
    EXPECT_THAT(r.out, HasSubstr("Slot 1 (0x1): Virtual PCD 00 00\n  token label        : HPC-Qualified\n"));
    EXPECT_THAT(r.out, HasSubstr("Slot 2 (0x2): Virtual PCD 00 01\n  (empty)\n"));
    EXPECT_THAT(r.out, HasSubstr("serial num         : 8038600000012345\n"));
    EXPECT_THAT(r.out,
                AllOf(HasSubstr("pin min/max        : 4/8\n"), HasSubstr("pin min/max        : 6/6\n")));
}

TEST_F(Pkcs11ToolOnCard, ListsTheCertificatesOfEachToken) {
    const Outcome entry = Pkcs11Tool("-O --type cert --slot 0");
    ASSERT_EQ(entry.exit, 0) << entry.err;
    // The first label ends in a line break, so the longer label with "(šifriranje)" cannot satisfy
    // it and both certificates have to be listed.
    EXPECT_THAT(entry.out,
                AllOf(HasSubstr("label:      Žiga Boštjan Čedomir Kovačič\n"), HasSubstr("ID:         c000"),
                      HasSubstr("label:      Žiga Boštjan Čedomir Kovačič (šifriranje)\n"),
                      HasSubstr("ID:         c001")));
    const Outcome qualified = Pkcs11Tool("-O --type cert --slot 1");
    EXPECT_THAT(qualified.out,
                AllOf(HasSubstr("(kvalificirano)"), HasSubstr("ID:         c100"), Not(HasSubstr("c000"))));
}

TEST_F(Pkcs11ToolOnCard, LoginAnswersAsTheCardCounts) {
    const Outcome wrong = Pkcs11Tool("--slot 0 --login --pin 9999 -O");
    EXPECT_NE(wrong.exit, 0);
    EXPECT_THAT(wrong.err, HasSubstr("CKR_PIN_INCORRECT"));
    // The token's flag for a low count appears after one wrong PIN and goes away after the right
    // one, matching the counter on the card.
    EXPECT_THAT(Pkcs11Tool("-L").out, HasSubstr("user PIN count low"));
    EXPECT_THAT(Pkcs11Tool("--slot 0 --login --pin 12 -O").err, HasSubstr("CKR_PIN_LEN_RANGE"));
    EXPECT_EQ(Pkcs11Tool("--slot 0 --login --pin 1234 -O").exit, 0);
    EXPECT_THAT(Pkcs11Tool("-L").out, Not(HasSubstr("user PIN count low")));
}

TEST_F(Pkcs11ToolOnCard, UnblocksAndChangesThePin) {
    for (int i = 0; i < 3; ++i)
        Pkcs11Tool("--slot 0 --login --pin 0000 -O");
    EXPECT_THAT(Pkcs11Tool("--slot 0 --login --pin 1234 -O").err, HasSubstr("CKR_PIN_LOCKED"));
    EXPECT_THAT(Pkcs11Tool("-L").out, HasSubstr("user PIN locked"));
    // PKCS #11 has no unblock call of its own. Here the PUK logs in as the security officer's PIN
    // on slot 0, and setting the user PIN from that session unblocks it with the new value.
    const Outcome init =
        Pkcs11Tool("--slot 0 --login --login-type so --so-pin 12345678 --init-pin --new-pin 4321");
    EXPECT_EQ(init.exit, 0) << init.err;
    const Outcome change = Pkcs11Tool("--slot 0 --change-pin --pin 4321 --new-pin 8765");
    EXPECT_EQ(change.exit, 0) << change.err;
    EXPECT_EQ(Pkcs11Tool("--slot 0 --login --pin 8765 -O").exit, 0);
}

TEST_F(Pkcs11ToolOnCard, ActivatesTheSpinAsSecurityOfficerWithTheTpin) {
    // The same calls on slot 1 activate the SPIN: there the TPIN takes the place of the security
    // officer's PIN, and the user PIN being set is the SPIN.
    const Outcome init =
        Pkcs11Tool("--slot 1 --login --login-type so --so-pin 24681357 --init-pin --new-pin 112233");
    EXPECT_EQ(init.exit, 0) << init.err;
    EXPECT_EQ(Pkcs11Tool("--slot 1 --login --pin 112233 -O").exit, 0);
    // Used up, the transport PIN opens no further security officer's session.
    const Outcome again =
        Pkcs11Tool("--slot 1 --login --login-type so --so-pin 24681357 --init-pin --new-pin 556677");
    EXPECT_THAT(again.err, HasSubstr("CKR_PIN_EXPIRED"));
}

} // namespace
} // namespace kalvo::e2e
