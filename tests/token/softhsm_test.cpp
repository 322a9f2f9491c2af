// The token layer, the report, the PIN operations and kalvo-cli against SoftHSM2 tokens made for the test.
#include "certificate_report.h"
#include "pin_operations.h"
#include "softhsm_tokens.h"

#include <cstdio>
#include <fstream>
#include <gmock/gmock.h>
#include <memory>
#include <sstream>

namespace kalvo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::MatchesRegex;
using namespace std::chrono;

// The same arc goes into the token certificates in SetUp and into BuildCertificateReport in
// Report(), so the holder fields written to the tokens are the ones looked up.
const std::string kArc = KALVO_ISSUER_OID_ARC;

// One token folder for the whole program; the tests that change a PIN put it back before they end.
class SoftHsmEnvironment : public ::testing::Environment {
public:
    // Now is read once, before the tokens are made, because the certificate dates, the report and
    // the expected lines are all worked out from it. The folder must exist before
    // MakeStandardTokens fills it.
    void SetUp() override {
        Now = LocalWallClockNow();
        Dir = std::make_unique<SoftHsmDir>();
        MakeStandardTokens(*Dir, kArc, Now);
    }
    void TearDown() override { Dir.reset(); }

    // Both statics are filled in SetUp, which runs inside RUN_ALL_TESTS. The parameter lists below
    // are evaluated earlier, so their cases cannot use the folder or the time.
    static inline std::unique_ptr<SoftHsmDir> Dir;
    static inline WallTime Now{};
};

// Registration has to happen before RUN_ALL_TESTS, hence the initialiser at namespace scope.
// GoogleTest takes ownership of the object, so nothing here may delete it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new SoftHsmEnvironment);

// GoogleTest builds a new fixture for each test, so Access starts without a storage. The PIN tests
// therefore call Report() first, which opens the module and leaves it open for Run() and Serial().
class SoftHsmTest : public ::testing::Test {
protected:
    CertificateReport Report() {
        return BuildCertificateReport(Access, kSoftHsmModule, SoftHsmEnvironment::Now, kArc);
    }

    // What the two texts mean depends on the operation: current and new PIN for a change, PUK and
    // new PIN for an unblock, TPIN and new SPIN for an activation. A verification uses the first
    // and leaves the second empty.
    PinOperationResult Run(PinOperation operation, const char* first, const char* second = "") {
        std::optional<PinEntry> entry(std::in_place);
        entry->Pin1 = SecretText(first);
        entry->Pin2 = SecretText(second);
        return RunPinOperation(Access, operation, entry);
    }

    // The position is an index into the opened storage, such as report.EntrySlot, and not the
    // module's slot ID. It needs an open storage, and an index outside the list throws
    // StorageError.
    std::string Serial(int position) { return Access.TokenStorage->Slot(position).SerialNumber; }

    TokenAccess Access;
};

// SoftHSM picks the serial at random, so the caller passes it in. The five hours on top of 30 days
// keep the count of whole days at 30 for kalvo-cli as well, which runs some moments after Now. The
// uneven blanks before the colons are part of the expected text.
std::vector<std::string> ExpectedEntryLines(const std::string& serial) {
    const WallTime now = SoftHsmEnvironment::Now;
    return {"Vrsta potrdila : HPC-Entry",
            "Verzija kartice : SoftHSM v2",
            "Serijska številka : " + serial,
            "Število potrdil : 1",
            "",
            "Digitalno potrdilo : Ana Novak",
            "   Priimek : Novak",
            "   Ime  : Ana",
            "   Datum rojstva  : 01.02.1980",
            "   ORVA številka  : 123456789",
            "   Številka izvoda kartice : 02",
            "   Izdajatelj : ORVA d.d., SI",
            "   Velja od : " + DayMonthYear(now - days{335}),
            "   Velja do : " + DayMonthYear(now + days{30} + hours{5}),
            "",
            "   Digitalno potrdilo poteče v 30 dneh."};
}

// This memo puts the given name before the surname and has no number or card copy lines, so the
// two lists cannot share a builder. With 31 days left here and 30 on the other token, the report
// test expects a single warning about a new card for both together.
std::vector<std::string> ExpectedQualifiedLines(const std::string& serial) {
    const WallTime now = SoftHsmEnvironment::Now;
    return {"Vrsta potrdila : HPC-Qualified",
            "Verzija kartice : SoftHSM v2",
            "Serijska številka : " + serial,
            "Število potrdil : 1",
            "",
            "Digitalno potrdilo : Ana Novak",
            "   Ime  : Ana",
            "   Priimek : Novak",
            "   Datum rojstva : 01.02.1980",
            "   Izdajatelj : ORVA Qualified CA",
            "   Velja od : " + DayMonthYear(now - days{700}),
            "   Velja do : " + DayMonthYear(now + days{31} + hours{5}),
            "",
            "   Digitalno potrdilo poteče v 31 dneh."};
}

TEST_F(SoftHsmTest, ReportShowsBothTokensLineForLine) {
    const CertificateReport report = Report();
    ASSERT_FALSE(report.Error.has_value()) << *report.Error;
    // A negative position would make Serial() throw, so the test stops here with a plain failure
    // instead.
    ASSERT_GE(report.EntrySlot, 0);
    ASSERT_GE(report.QualifiedSlot, 0);
    // SoftHSM lists slots by a random serial, and always one more slot with an uninitialised token.
    EXPECT_EQ(Access.TokenStorage->SlotCount(), 3);
    // The expected lines are built from this same value, so a garbled serial would agree with
    // itself. The pattern check on the next line is what tests its form: 16 lower-case hex digits.
    const std::string entrySerial = Serial(report.EntrySlot);
    EXPECT_THAT(entrySerial, MatchesRegex("[0-9a-f]{16}"));
    EXPECT_THAT(report.EntryLines, ElementsAreArray(ExpectedEntryLines(entrySerial)));
    EXPECT_THAT(report.QualifiedLines,
                ElementsAreArray(ExpectedQualifiedLines(Serial(report.QualifiedSlot))));
    EXPECT_THAT(report.Warnings, ElementsAre("   POZOR : NAROČITE NOVO KARTICO!"));
    EXPECT_THAT(report.StatusTexts, ElementsAre("Vstavi profesionalno kartico!", "", ""));
    EXPECT_TRUE(report.ShowNDP && report.ShowKDP);
    EXPECT_TRUE(report.RefreshPinStatus);
}

// The token layer takes CKR_USER_ALREADY_LOGGED_IN as a success, so a login left over from the
// first call would let "0000" pass. The order right, wrong, right shows that no login is left
// behind and that a refusal does not spoil the next try.
TEST_F(SoftHsmTest, VerifyPinRightThenWrongThenRight) {
    ASSERT_TRUE(Report().RefreshPinStatus);
    EXPECT_EQ(*Run(PinOperation::VerifyPin, kPin).Message, "Preverjanje PIN uspelo!");
    EXPECT_EQ(*Run(PinOperation::VerifyPin, "0000").Message, "Preverjanje PIN ni uspelo!");
    EXPECT_EQ(*Run(PinOperation::VerifyPin, kPin).Message, "Preverjanje PIN uspelo!");
}

TEST_F(SoftHsmTest, WrongSpinGivesTheTokenErrorInWords) {
    ASSERT_TRUE(Report().RefreshPinStatus);
    const PinOperationResult result = Run(PinOperation::VerifySpin, "000000");
    // The 2 comes from the test and not from the token; PinResultText turns it into "Preostali
    // poizkusi: 2."
    EXPECT_EQ(PinResultText(result, 2),
              "Preverjanje SPIN ni uspelo! Napačen SPIN. Preostali poizkusi: 2. (CKR_PIN_INCORRECT)");
    // A refused SPIN asks for a refresh too, since a wrong entry can lower the number of tries
    // left.
    EXPECT_TRUE(result.RefreshPinStatus);
    EXPECT_EQ(*Run(PinOperation::VerifySpin, kSpin).Message, "Preverjanje SPIN uspelo!");
}

// The PIN goes from 1234 to 4321, stays there through two refused changes, and returns to 1234.
// The last change succeeds only if the refusals left 4321 in force, so it checks them as well as
// cleaning up.
TEST_F(SoftHsmTest, ChangePinAndChangeItBack) {
    ASSERT_TRUE(Report().RefreshPinStatus);
    EXPECT_EQ(*Run(PinOperation::ChangePin, kPin, "4321").Message, "Spreminjanje PIN uspelo!");
    EXPECT_EQ(*Run(PinOperation::VerifyPin, kPin).Message, "Preverjanje PIN ni uspelo!");
    EXPECT_EQ(*Run(PinOperation::VerifyPin, "4321").Message, "Preverjanje PIN uspelo!");
    EXPECT_EQ(*Run(PinOperation::ChangePin, "0000", "5555").Message, "Spreminjanje PIN ni uspelo!");
    EXPECT_EQ(*Run(PinOperation::ChangePin, "4321", "12").Message, "Spreminjanje PIN ni uspelo!")
        << "SoftHSM refuses a PIN under 4 characters";
    EXPECT_EQ(*Run(PinOperation::ChangePin, "4321", kPin).Message, "Spreminjanje PIN uspelo!");
}

// The PUK is the token's security officer PIN, so an unblock sets a new user PIN without knowing
// the old one. A wrong PUK is tried first; 7777 is then set and proved by a login, and a second
// unblock brings back kPin, which other tests log in with.
TEST_F(SoftHsmTest, UnblockThroughSecurityOfficerLoginAndInitPin) {
    ASSERT_TRUE(Report().RefreshPinStatus);
    EXPECT_EQ(*Run(PinOperation::UnblockPin, "00000000", "7777").Message, "Odklepanje PIN ni uspelo!");
    EXPECT_EQ(*Run(PinOperation::UnblockPin, kPuk, "7777").Message, "Odklepanje PIN uspelo!");
    EXPECT_EQ(*Run(PinOperation::VerifyPin, "7777").Message, "Preverjanje PIN uspelo!");
    EXPECT_EQ(*Run(PinOperation::UnblockPin, kPuk, kPin).Message, "Odklepanje PIN uspelo!");
    EXPECT_EQ(*Run(PinOperation::VerifyPin, kPin).Message, "Preverjanje PIN uspelo!");
}

// The TPIN plays the part here that the PUK plays for the PIN. No separate check of "222222" is
// needed: the change to kSpin is accepted only if the activation really set it.
TEST_F(SoftHsmTest, ActivateAndChangeSpin) {
    ASSERT_TRUE(Report().RefreshPinStatus);
    EXPECT_EQ(*Run(PinOperation::ActivateSpin, kTpin, "222222").Message, "Aktiviranje KDP uspelo!");
    EXPECT_EQ(*Run(PinOperation::ChangeSpin, "222222", kSpin).Message, "Spreminjanje SPIN uspelo!");
    EXPECT_EQ(*Run(PinOperation::VerifySpin, kSpin).Message, "Preverjanje SPIN uspelo!");
}

// ---- kalvo-cli -----------------------------------------------------------------------------------------

struct CliRun {
    // Exit status of the shell command, or -1 when it did not end by a normal exit.
    int status;
    std::string out;
    std::string err;
};

// Each call overwrites the same three files in the token folder, so runs must not overlap. The
// arguments reach the shell unquoted and are split at blanks. The child process inherits
// SOFTHSM2_CONF and so sees the tokens of this test.
CliRun RunCli(const std::string& arguments, const std::string& input = "") {
    const std::string base = SoftHsmEnvironment::Dir->Path() + "/cli";
    // The temporary stream is closed at the end of this statement, so the input is on disk before
    // the command starts. With no input the file is empty and kalvo-cli meets the end of input at
    // once instead of waiting at a terminal.
    std::ofstream(base + ".in") << input;
    const std::string command = std::string(KALVO_CLI_PATH) + " " + arguments + " <" + base + ".in >" + base +
                                ".out 2>" + base + ".err";
    const int status = std::system(command.c_str());
    // Inserting the buffer of an empty file sets the fail bit of text, but str() still gives "",
    // which is the right answer for a silent run.
    auto slurp = [](const std::string& file) {
        std::ostringstream text;
        text << std::ifstream(file).rdbuf();
        return text.str();
    };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(base + ".out"), slurp(base + ".err")};
}

// The last line gets its newline too: {"a", "b"} becomes "a\nb\n", and an empty list becomes "".
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

TEST_F(SoftHsmTest, CliReportPrintsBothMemosThenTheWarnings) {
    const CertificateReport report = Report();
    ASSERT_FALSE(report.Error.has_value());
    // Serial() needs the open storage, so the whole text is built before CloseTokenStorage().
    // Joined() already ends in a newline, so each added "\n" makes one blank line between the
    // parts.
    const std::string expected = Joined(ExpectedEntryLines(Serial(report.EntrySlot))) + "\n" +
                                 Joined(ExpectedQualifiedLines(Serial(report.QualifiedSlot))) + "\n" +
                                 "   POZOR : NAROČITE NOVO KARTICO!\n";
    Access.CloseTokenStorage();
    const CliRun run = RunCli(std::string("report --module ") + kSoftHsmModule);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);
}

// The explanation is expected on standard output, with status 1; status 2 is kept for a command
// line that is refused.
TEST_F(SoftHsmTest, CliReportOnAMissingModuleSaysSo) {
    const CliRun run = RunCli("report --module libkalvo-no-such-module.so");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "Ne morem zagnati medprogramja! Knjižnice libkalvo-no-such-module.so ni mogoče najti ali "
              "naložiti. Namestite vmesno programsko opremo izdajatelja kartice, nato kartico izvlecite "
              "in jo vstavite znova.\n");
}

// The input holds one line for each PIN the operation asks for. Status 0 means the token accepted,
// 1 that it refused or that the input ended too early. The name becomes part of the test name, so
// it may hold letters, digits and underscores.
struct CliPinCase {
    const char* name;
    std::string arguments;
    std::string input;
    int status;
    std::string out;
};

class CliPinTest : public SoftHsmTest, public ::testing::WithParamInterface<CliPinCase> {};

TEST_P(CliPinTest, ReadsPinsFromAPipeAndPrintsTheMessage) {
    // No PC/SC library, so that a pcscd another test runs on this machine cannot add PIN lines.
    const CliRun run =
        RunCli(GetParam().arguments + " --module " + kSoftHsmModule + " --pcsc-library libkalvo-no-pcsc.so.1",
               GetParam().input);
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    EXPECT_EQ(run.out, GetParam().out);
    // The cancel messages have two endings, so both are tested for. A finished operation goes on
    // to read the PIN states, fails to load the named library and says so on standard error; as
    // the Verify case shows, that leaves the exit status at 0.
    if (!run.out.ends_with("prekinjeno!\n") && !run.out.ends_with("prekinjena!\n")) {
        EXPECT_EQ(run.err,
                  "kalvo-cli: PIN states not read: no PC/SC service: cannot load libkalvo-no-pcsc.so.1\n");
    } else {
        EXPECT_EQ(run.err, "") << "a cancelled operation reads no PIN states";
    }
}

// ChangeAndBack gives 1234 as both the old and the new PIN, so the cases after it find the PIN
// unchanged. EndOfInputCancels supplies the PUK but no new PIN, and NothingCancels supplies no
// line at all; neither alters the token.
INSTANTIATE_TEST_SUITE_P(
    Operations, CliPinTest,
    ::testing::Values(
        CliPinCase{"Verify", "pin verify", "1234\n", 0, "Preverjanje PIN uspelo!\n"},
        // Without the PIN states, the message gives no count of tries.
        CliPinCase{"VerifyWrong", "pin verify", "9999\n", 1,
                   "Preverjanje PIN ni uspelo! Napačen PIN. (CKR_PIN_INCORRECT)\n"},
        CliPinCase{"SpinWrong", "pin spin-verify", "000000\n", 1,
                   "Preverjanje SPIN ni uspelo! Napačen SPIN. (CKR_PIN_INCORRECT)\n"},
        CliPinCase{"ChangeAndBack", "pin change", "1234\n1234\n", 0, "Spreminjanje PIN uspelo!\n"},
        CliPinCase{"EndOfInputCancels", "pin unblock", "12345678\n", 1, "Odklepanje PIN prekinjeno!\n"},
        CliPinCase{"NothingCancels", "pin spin-activate", "", 1, "Aktivacija SPIN prekinjena!\n"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(SoftHsmTest, CliReadsOnlyTheLinesOfItsPins) {
    // A reader that buffers ahead would take the following lines (a further PIN, say) into a buffer
    // that is never wiped; what the command does not need must stay in the pipe for the next reader.
    const std::string base = SoftHsmEnvironment::Dir->Path() + "/cli-pipe";
    // The braces let kalvo-cli and then cat read from one pipe, so cat prints what the command
    // left there. RunCli's input file would not do: a program can seek back in a file, but it
    // cannot put bytes back into a pipe.
    const std::string command = "printf '1234\\nleft over\\n' | { " + std::string(KALVO_CLI_PATH) +
                                " pin verify --module " + kSoftHsmModule +
                                " --pcsc-library libkalvo-no-pcsc.so.1 2>/dev/null; cat; } >" + base + ".out";
    // The status is that of cat, the last command, so it tells nothing about kalvo-cli. This
    // catches a shell that could not be started; the text compared below judges the rest.
    ASSERT_NE(std::system(command.c_str()), -1);
    std::ostringstream out;
    out << std::ifstream(base + ".out").rdbuf();
    EXPECT_EQ(out.str(), "Preverjanje PIN uspelo!\nleft over\n");
}

// A PIN among the arguments could be read from the process list, so it is refused like an unknown
// word. Status 2 keeps these refusals apart from a failed operation, which gives 1.
TEST_F(SoftHsmTest, CliRefusesUnknownOperationsAndPinsOnTheCommandLine) {
    EXPECT_EQ(RunCli("pin verify 1234").status, 2);
    EXPECT_EQ(RunCli("pin reset").status, 2);
    EXPECT_EQ(RunCli("frobnicate").status, 2);
}

} // namespace
} // namespace kalvo::testing
