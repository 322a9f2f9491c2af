// kalvo-cli diagnose as a program through the private pcscd: the demo card against a reference, masked and
// unmasked; none of the demo card's secrets in either; no middleware; no PC/SC service; a card that stops
// answering. Every failing step is a line of its own and the report goes on to the settings.
#include "virtual_card.h"

#include <cstdlib>
#include <fstream>
#include <gmock/gmock.h>
#include <regex>
#include <sstream>
#include <sys/wait.h>

namespace kalvo::diagnostics {
namespace {

namespace fs = std::filesystem;
using sim::TempDir;
using sim::VirtualCard;
using sim::VirtualCardOptions;
using ::testing::HasSubstr;
using ::testing::Not;

// A file that can't be opened reads as empty text rather than raising an error, so output that was
// never written shows up as a failed expectation in the test.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An exit of -1 stands for a run that did not end normally; real exit codes lie between 0 and 255,
// so the two can't be confused.
struct CliRun {
    int exit = -1;
    std::string out;
    std::string err;
};

// kalvo-cli diagnose with a home of its own (an empty trust store), finding the simulated middleware by its
// default name as the program does.
CliRun Diagnose(const fs::path& home, const std::string& arguments, const std::string& environment = "") {
    // The shell opens the two redirected files in this directory before it starts the program, so
    // the directory has to exist first. A second run on the same home is fine: an existing
    // directory is no error, and out and err are overwritten.
    fs::create_directories(home);
    // The paths stand in single quotes so that spaces survive the shell, while arguments and
    // environment are pasted in bare so that one string can hold several words or assignments. The
    // caller's assignments come last, just before the program, and would win over an earlier one
    // of the same name.
    const std::string line = "HOME='" + home.string() + "' XDG_CONFIG_HOME='" + (home / ".config").string() +
                             "' XDG_DATA_HOME='" + (home / ".local/share").string() + "' LD_LIBRARY_PATH='" +
                             MIDDLEWARE_DIR + "' " + environment + " " KALVO_CLI " diagnose " + arguments +
                             " >'" + (home / "out").string() + "' 2>'" + (home / "err").string() + "'";
    const int status = std::system(line.c_str());
    // system() returns a wait status, not an exit code, so it has to be unpacked before it can be
    // compared with 0.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadText(home / "out"), ReadText(home / "err")};
}

// What changes from run to run: the certificates' dates (made anew), the system and the version.
std::string Normalized(std::string text) {
    // Only a date followed by a time with seconds is replaced. A date alone, such as 15.03.1975,
    // stays in the text and is compared with the reference.
    text = std::regex_replace(text, std::regex(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d)"), "<DATUM>");
    // The leading line break ties the match to the start of a line, and the match stops at that
    // line's end, so the lines around it are still compared.
    text = std::regex_replace(text, std::regex(R"(\nSistem: [^\n]*)"), "\nSistem: <SISTEM>");
    text = std::regex_replace(text, std::regex(R"(\nRazličica: [^\n]*)"), "\nRazličica: <RAZLIČICA>");
    return text;
}

// Makes the profiles anew in the test's own directory and returns the path of the version 6 card.
// A failing script throws, which fails the test before any card is set up.
fs::path DemoProfile(const TempDir& dir) {
    const std::string command = std::string("'") + MAKE_DEMO_PROFILES + "' '" + (dir / "profiles").string() +
                                "' " KALVO_ISSUER_OID_ARC " >/dev/null";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("cannot make the demo profiles");
    return dir / "profiles" / "hpc-v6.json";
}

// The demo card's secrets as make-demo-profiles.sh --print-secrets gives them.
std::vector<std::string> DemoSecrets() {
    FILE* pipe = popen((std::string("'") + MAKE_DEMO_PROFILES + "' --print-secrets").c_str(), "r");
    std::string text;
    char buffer[512];
    // fread gives 0 at the end of the pipe. The buffer has no terminating zero, so exactly n bytes
    // are appended.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        text.append(buffer, n);
    pclose(pipe);
    std::vector<std::string> secrets;
    // The second group holds the digits alone: a line DEMO_PIN=1234 would give 1234.
    const std::regex assignment(R"(DEMO_(PIN|PUK|TPIN)=(\d+))");
    for (std::sregex_iterator it(text.begin(), text.end(), assignment), end; it != end; ++it)
        secrets.push_back((*it)[2]);
    return secrets;
}

// A secret counts only as a whole number, with no digit on either side: 1234 would be found in
// "PIN 1234." but not in 8123456, so a long serial number that happens to contain it does not fail
// the test.
void ExpectNoSecret(const std::string& text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets)
        EXPECT_FALSE(std::regex_search(text, std::regex("(^|[^0-9])" + secret + "([^0-9]|$)"))) << secret;
}

// With KALVO_UPDATE_REFERENCES set, the reference is first rewritten from this run, so the
// comparison after it then passes whatever the text says. The temporary stream closes at the end
// of its statement, before the file is read back.
void ExpectReference(const std::string& text, const char* name) {
    const fs::path reference = fs::path(REFERENCE_DIR) / name;
    const std::string normalized = Normalized(text);
    if (std::getenv("KALVO_UPDATE_REFERENCES") != nullptr)
        std::ofstream(reference, std::ios::binary) << normalized;
    EXPECT_EQ(normalized, ReadText(reference)) << "reference " << reference;
}

TEST(DiagnoseDemoCard, MaskedAndUnmaskedAsTheReferenceSaysAndNoSecretInEither) {
    TempDir dir;
    VirtualCard card(VirtualCardOptions{DemoProfile(dir), dir / "state.json", 0, std::nullopt, true});
    const std::vector<std::string> secrets = DemoSecrets();
    // With an empty list ExpectNoSecret would check nothing and pass, so the test stops here
    // unless all three were found.
    ASSERT_EQ(secrets.size(), 3U);

    const CliRun masked = Diagnose(dir / "home", "");
    ASSERT_EQ(masked.exit, 0) << masked.err;
    ExpectReference(masked.out, "demo-v6-masked.txt");
    // Checked apart from the reference, because a reference rewritten from a leaking report would
    // agree with it.
    for (const char* personal : {"Žiga", "Kovačič", "8038600000012345", "03:E9", "15.03.1975", "123456789"})
        EXPECT_THAT(masked.out, Not(HasSubstr(personal))) << personal;
    ExpectNoSecret(masked.out, secrets);

    const CliRun unmasked = Diagnose(dir / "home", "--unmasked");
    ASSERT_EQ(unmasked.exit, 0) << unmasked.err;
    ExpectReference(unmasked.out, "demo-v6-unmasked.txt");
    EXPECT_THAT(unmasked.out, HasSubstr("Imetnik: Žiga Boštjan Čedomir Kovačič\n"));
    ExpectNoSecret(unmasked.out, secrets);

    // JSON is masked as well unless --unmasked is given; the long hexadecimal value is not
    // personal and stays readable.
    const CliRun json = Diagnose(dir / "home", "--json");
    ASSERT_EQ(json.exit, 0) << json.err;
    EXPECT_THAT(json.out, HasSubstr("\"masked\": true"));
    EXPECT_THAT(json.out, HasSubstr("\"value\": \"3B7F96000080318065B085040120F20002829000\""));
    EXPECT_THAT(json.out, Not(HasSubstr("Kovačič")));
    ExpectNoSecret(json.out, secrets);
}

TEST(DiagnoseDemoCard, WithoutTheMiddlewareTheCardIsStillLookedAt) {
    TempDir dir;
    VirtualCard card(VirtualCardOptions{DemoProfile(dir), dir / "state.json", 0, std::nullopt, true});
    // The path does not exist, so loading fails; the exit code is still 0 because a failed step is
    // a finding of the report, not a failure of the command.
    const CliRun run = Diagnose(dir / "home", "--module /nonexistent/libgclib.so");
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("Modul: /nonexistent/libgclib.so\nNaložen: NAPAKA: "));
    EXPECT_THAT(run.out, HasSubstr("== Čitalnik Virtual PCD 00 00 ==\nStanje: kartica vstavljena\n"));
    EXPECT_THAT(run.out, HasSubstr("Opozorilo: Ne morem zagnati medprogramja!"));
    EXPECT_THAT(run.out, HasSubstr("== Nastavitve =="));
}

TEST(DiagnoseWithoutService, SaysTheServiceDoesNotRunAndGoesOn) {
    TempDir dir;
    // pcsc-lite's client finds the service through this socket, and nothing listens there.
    const CliRun run =
        Diagnose(dir / "home", "", "PCSCLITE_CSOCK_NAME='" + (dir / "no-pcscd.comm").string() + "'");
    ASSERT_EQ(run.exit, 0) << run.err;
    // The failure takes one line in the service's part, and the expectations below show that the
    // module is still loaded and the settings still printed.
    EXPECT_THAT(run.out, HasSubstr("Storitev: NAPAKA: ne teče (0x8010001D (SCARD_E_NO_SERVICE))\n"));
    EXPECT_THAT(run.out,
                HasSubstr("== Vmesna programska oprema (PKCS#11) ==\nModul: libgclib.so\nNaložen: da\n"));
    EXPECT_THAT(run.out, HasSubstr("== Nastavitve =="));
}

TEST(DiagnoseMuteCard, EveryStepEndsWithinItsBoundAndSaysSo) {
    TempDir dir;
    // The card answers its ATR and nothing after it.
    VirtualCardOptions options{DemoProfile(dir), {}, 0, std::nullopt, true, 0};
    VirtualCard card(options);
    const auto started = std::chrono::steady_clock::now();
    const CliRun run = Diagnose(dir / "home", "");
    // Taken before the expectations, so that only the command's own run is measured. The 60
    // seconds bound the whole report, in which more than one step may have to wait for its limit.
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(run.exit, 0) << run.err;
    EXPECT_LT(took, std::chrono::seconds(60));
    EXPECT_THAT(run.out, HasSubstr("NAPAKA: "));
    EXPECT_THAT(run.out, HasSubstr("no answer from the card or its reader driver"));
    EXPECT_THAT(run.out, HasSubstr("== Nastavitve =="));
}

} // namespace
} // namespace kalvo::diagnostics
