// The diagnostics report without a card or a service: the reader features a driver answers (PC/SC part 10),
// the report's sections from what the probes found, masking of personal data, and its text and JSON.
#include "collect.h"
#include "diagnostics_report.h"
#include "kept_card.h"
#include "probes.h"
#include "schedule.h"

#include <cstdlib>
#include <filesystem>
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <random>

namespace kalvo::diagnostics {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One answer of a driver with the tag and control code pairs expected from it, in the order of the
// answer.
struct FeatureCase {
    const char* name;
    TBytes answer;
    std::vector<std::pair<std::uint8_t, std::uint32_t>> features;
};

// An entry is a tag, a length of 4 and a control code with its high byte first: 06 04 42 33 00 06
// gives tag 0x06 with code 0x42330006. Entries before a damaged one are kept, and an entry with
// another length is stepped over by that length, so the one after it is still found.
TEST(ReaderFeatures, TheTlvOfAFeatureRequestAndNoMoreThanItHolds) {
    const FeatureCase cases[] = {
        {"none", {}, {}},
        {"verify and modify direct",
         {0x06, 0x04, 0x42, 0x33, 0x00, 0x06, 0x07, 0x04, 0x42, 0x33, 0x00, 0x07},
         {{0x06, 0x42330006}, {0x07, 0x42330007}}},
        {"a value cut short at the end",
         {0x06, 0x04, 0x42, 0x33, 0x00, 0x06, 0x12, 0x04, 0x42, 0x33},
         {{0x06, 0x42330006}}},
        {"a length that runs past the answer", {0x12, 0xFF, 0x01}, {}},
        {"a value of another length is skipped",
         {0x0A, 0x02, 0x00, 0x00, 0x12, 0x04, 0x00, 0x00, 0x00, 0x12},
         {{0x12, 0x12}}},
        {"a lone tag", {0x06}, {}},
    };
    for (const FeatureCase& c : cases) {
        std::vector<std::pair<std::uint8_t, std::uint32_t>> got;
        for (const ReaderFeature& f : ParseFeatures(c.answer))
            got.emplace_back(f.Tag, f.ControlCode);
        EXPECT_EQ(got, c.features) << c.name;
    }
    EXPECT_EQ(FeatureName(0x06), "VERIFY_PIN_DIRECT");
    // A tag without a known name is shown as its number in hexadecimal.
    EXPECT_EQ(FeatureName(0x2A), "0x2A");
}

TEST(ReaderFeatures, TheDisplaysLayout) {
    // GET_TLV_PROPERTIES: bEntryValidationCondition, then wLcdLayout 0x0210 (2 lines of 16).
    EXPECT_EQ(DisplayLayoutFromTlv({0x02, 0x01, 0x02, 0x01, 0x02, 0x10, 0x02}), (std::pair<int, int>{2, 16}));
    // A layout of zero is an answer, the pair 0 and 0, and differs from nullopt, which means that
    // no layout could be read.
    EXPECT_EQ(DisplayLayoutFromTlv({0x01, 0x02, 0x00, 0x00}), (std::pair<int, int>{0, 0}));
    // The answer is well formed but holds only the other property, so there is no layout to give.
    EXPECT_EQ(DisplayLayoutFromTlv({0x02, 0x01, 0x02}), std::nullopt);
    EXPECT_EQ(DisplayLayoutFromTlv({0x01, 0x02, 0x10}), std::nullopt); // cut short
    // This structure starts with the layout itself, low byte first: 10 02 is 0x0210, whose high
    // byte gives 2 lines and low byte 16 characters. One byte alone is not enough for it.
    EXPECT_EQ(DisplayLayoutFromPinProperties({0x10, 0x02, 0x07, 0x00}), (std::pair<int, int>{2, 16}));
    EXPECT_EQ(DisplayLayoutFromPinProperties({0x10}), std::nullopt);
}

// The three states go into one report one after the other, and each is then looked for in the same
// text. Each set of facts is a copy of the one before with only the differing fields changed.
TEST(ReportSections, NoServiceNoReaderFeaturesAndAReaderWithKeypadAndDisplay) {
    DiagnosticsReport report;
    PcscFacts noLibrary;
    noLibrary.Library = "libpcsclite.so.1";
    AddPcsc(report, noLibrary);
    PcscFacts noService = noLibrary;
    noService.Loaded = true;
    noService.EstablishResult = pcsc::kNoService;
    AddPcsc(report, noService);
    PcscFacts readers = noService;
    readers.EstablishResult = pcsc::kSuccess;
    ReaderFacts pinpad;
    pinpad.Name = "Pinpad 00 00";
    pinpad.EventState = SCARD_STATE_EMPTY;
    pinpad.ConnectResult = pcsc::kSuccess;
    pinpad.FeatureResult = pcsc::kSuccess;
    // The tags decide the names in the report and the line on the keypad; the control codes 1, 2
    // and 3 are arbitrary here and appear nowhere in the expected text.
    pinpad.Features = {{0x06, 1}, {0x07, 2}, {0x12, 3}};
    pinpad.Display = std::pair<int, int>{2, 16};
    ReaderFacts plain = pinpad;
    plain.Name = "Plain 00 00";
    plain.Features.clear();
    plain.Display.reset();
    // A failed feature request has to be reported with its code, so that it can be told from a
    // reader that answers with an empty list.
    plain.FeatureResult = 0x8010001F;
    readers.Readers = {pinpad, plain};
    AddPcsc(report, readers);
    const std::string text = ReportText(report, true);
    EXPECT_THAT(text, HasSubstr("Knjižnica libpcsclite.so.1: NAPAKA: ni naložena\n"));
    EXPECT_THAT(text, HasSubstr("Storitev: NAPAKA: ne teče (0x8010001D (SCARD_E_NO_SERVICE))\n"));
    EXPECT_THAT(text,
                HasSubstr("== Čitalnik Pinpad 00 00 ==\nStanje: brez kartice\n"
                          "Lastnosti (PC/SC part 10): VERIFY_PIN_DIRECT, MODIFY_PIN_DIRECT, "
                          "GET_TLV_PROPERTIES\nTipkovnica za PIN: da\nZaslon: da (2 vrstic po 16 znakov)\n"));
    EXPECT_THAT(text, HasSubstr("== Čitalnik Plain 00 00 ==\nStanje: brez kartice\n"
                                "Lastnosti (PC/SC part 10): jih ne sporoča (0x8010001F"));
}

TEST(ReportSections, AModuleThatDoesNotLoadOrStart) {
    DiagnosticsReport report;
    ModuleFacts missing;
    missing.Path = "libgclib.so";
    missing.LoadError = "PKCS#11 provider DLL could not be found or loaded";
    AddModule(report, missing);
    ModuleFacts refused = missing;
    // The copy keeps the load error of the first module, but once Loaded is true the report says
    // "da" and goes on to the result of C_Initialize.
    refused.Loaded = true;
    refused.InitializeResult = 0x06; // CKR_FUNCTION_FAILED
    AddModule(report, refused);
    const std::string text = ReportText(report, true);
    EXPECT_THAT(text,
                HasSubstr("Modul: libgclib.so\nNaložen: NAPAKA: PKCS#11 provider DLL could not be found"));
    EXPECT_THAT(text, HasSubstr("Naložen: da\nC_Initialize: NAPAKA: CKR_FUNCTION_FAILED\n"));
}

TEST(ReportSections, AStepThatGivesNoAnswerIsALineAndTheReportGoesOn) {
    DiagnosticsReport report;
    // Throws in place of running the step it is given, as a step that reached its limit would, so
    // neither the PC/SC library nor the module is touched. The step's name in the message shows
    // which probe was refused.
    const StepRunner refuses = [](const std::string& step, std::function<void()>) {
        throw std::runtime_error("no answer within 10 s (" + step + ")");
    };
    AddProbedPcsc(report, "libpcsclite.so.1", refuses);
    AddProbedModule(report, "libgclib.so", refuses);
    AddSettings(report, {{"Modul PKCS#11", "libgclib.so"}});
    const std::string text = ReportText(report, true);
    EXPECT_THAT(text,
                HasSubstr("Storitev: NAPAKA: no answer within 10 s (looking at the PC/SC service and its "
                          "readers)\n"));
    EXPECT_THAT(
        text, HasSubstr("Odgovor: NAPAKA: no answer within 10 s (looking at the module \"libgclib.so\")\n"));
    EXPECT_THAT(text, HasSubstr("== Nastavitve ==\nModul PKCS#11: libgclib.so\n"));
}

TEST(ReportMasking, PersonalValuesAreHiddenUnlessShownUnmasked) {
    DiagnosticsReport report;
    // The label is always shown, and only a value added with AddPersonal is hidden. The issuer,
    // added with Add, therefore stays readable in the masked text.
    report.Add("certificate", "Potrdilo HPC-Entry 1")
        .AddPersonal("Imetnik", "Žiga Kovačič")
        .AddPersonal("Serijska številka", "03:E9")
        .Add("Izdajatelj", "CN=Demo HPC CA")
        .AddPersonal("Prazno", "");
    const std::string masked = ReportText(report, true);
    EXPECT_THAT(masked,
                HasSubstr("Imetnik: [skrito]\nSerijska številka: [skrito]\nIzdajatelj: CN=Demo HPC CA\n"));
    EXPECT_THAT(masked, Not(HasSubstr("Kovačič")));
    EXPECT_THAT(masked, Not(HasSubstr("03:E9")));
    EXPECT_THAT(masked, HasSubstr("Prazno: \n")); // nothing to hide: nothing shown
    EXPECT_THAT(ReportText(report, false), HasSubstr("Imetnik: Žiga Kovačič\nSerijska številka: 03:E9\n"));

    const nlohmann::json json = nlohmann::json::parse(ReportJson(report, true));
    EXPECT_EQ(json["masked"], true);
    EXPECT_EQ(json["sections"][0]["lines"][0]["value"], "[skrito]");
    // The mark stays on the line when its value is hidden, so a program reading the JSON can tell
    // which lines were masked.
    EXPECT_EQ(json["sections"][0]["lines"][0]["personal"], true);
    EXPECT_THAT(ReportJson(report, true), Not(HasSubstr("Kovačič")));
    EXPECT_EQ(nlohmann::json::parse(ReportJson(report, false))["sections"][0]["lines"][0]["value"],
              "Žiga Kovačič");
}

TEST(ReportMasking, TextsFromOutsideNeitherBreakALineNorTurnOne) {
    DiagnosticsReport report;
    report.Add("reader", "Čitalnik A\nB").Add("Opis", "x\u202Ey");
    EXPECT_THAT(ReportText(report, true), HasSubstr("== Čitalnik A\\u000AB ==\nOpis: x\\u202Ey\n"));
}

TEST(ReportSections, TheRemindersFileWithoutTheCardsSerialOrNames) {
    namespace fs = std::filesystem;
    std::random_device random;
    // The random number keeps test runs that share the temporary directory out of each other's
    // files.
    const fs::path dir = fs::temp_directory_path() / ("kalvo-diagnostics-" + std::to_string(random()));
    const fs::path file = dir / "reminder.json";
    DiagnosticsReport none;
    // Nothing has been saved yet, so a file that does not exist must read as no kept card.
    AddReminder(none, file);
    EXPECT_THAT(ReportText(none, false), HasSubstr("Zapomnjena kartica: ne\n"));

    using namespace std::chrono;
    reminder::ReminderState state;
    const reminder::WallTime now = LocalWallClockNow();
    // One certificate runs out in 5 days and the other in 900, so two are counted and one of them
    // as expiring soon. Both dates are relative to now, so the counts hold whenever the test runs.
    state.Card = reminder::KeptCard{
        "8038600000012345",
        {{"HPC-Entry", "Ana Novak", now + days{5}}, {"HPC-Qualified", "Ana Novak", now + days{900}}}};
    state.LastNotified = sys_days{2027y / January / 2} + 9h;
    reminder::SaveState(file, state);
    DiagnosticsReport kept;
    AddReminder(kept, file);
    // Written unmasked on purpose: the serial number and the names must be missing because they
    // were never added to the report, not because masking hid them.
    const std::string text = ReportText(kept, false);
    EXPECT_THAT(text, HasSubstr("Zapomnjena kartica: da\nPotrdil: 2\nPotrdil, ki kmalu potečejo: 1\n"
                                "Zadnje obvestilo: 02.01.2027\n"));
    EXPECT_THAT(text, Not(HasSubstr("8038600000012345")));
    EXPECT_THAT(text, Not(HasSubstr("Novak")));
    fs::remove_all(dir);
}

TEST(ReportMasking, TheUsersHomeIsShortened) {
#ifdef _WIN32
    const char* home = std::getenv("USERPROFILE");
#else
    const char* home = std::getenv("HOME");
#endif
    // Building a std::string from a null pointer is undefined, so the test must stop here if the
    // variable is not set.
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(HomeShortened(std::string(home) + "/lib/libgclib.so"), "~/lib/libgclib.so");
    // Sharing the first characters is not enough: with a home of /home/ana, the path
    // /home/anax/lib.so lies in another directory and must stay as it is.
    EXPECT_EQ(HomeShortened(std::string(home) + "x/lib.so"), std::string(home) + "x/lib.so");
    EXPECT_EQ(HomeShortened("/usr/lib/libgclib.so"), "/usr/lib/libgclib.so");
}

} // namespace
} // namespace kalvo::diagnostics
