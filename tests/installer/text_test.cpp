// The job's text rules: the entry line's columns, escaping of the list's texts, local file names, fingerprint
// spellings, the summary and exit status of a run, and the command line.
#include "case_name.h"
#include "certificate_file.h"
#include "certificate_job.h"
#include "command_line.h"
#include "fingerprint.h"
#include "run_summary.h"
#include "shown_text.h"
#include "test_pki.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace mirtan {
namespace {

using truststore::testing::CaseName;

// The expected lines spell their padding as column width minus text length. A CN of one letter in
// the column of 25 is followed by Blanks(24).
QString Blanks(int n) {
    return QString(n, u' ');
}

// Has exactly 40 digits and so fills its column: no Blanks follow it in the expected lines.
const QString kFp = QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567");

struct EntryLineCase {
    // Meant for test names, where gtest accepts letters, digits and underscores only and wants
    // each name once per suite. Keep to that when adding cases.
    const char* name;
    qsizetype number;
    QString cn;
    QString url;
    QString fingerprint;
    QString expected;
};

// gtest finds this overload through the namespace of its argument and prints the name of a failing
// case instead of the raw bytes of the struct. It must stay in the same namespace as the type.
void PrintTo(const EntryLineCase& c, std::ostream* os) {
    *os << c.name;
}

class EntryLine : public ::testing::TestWithParam<EntryLineCase> {};

TEST_P(EntryLine, PadsEachColumnAndNeverShortens) {
    const EntryLineCase& c = GetParam();
    EXPECT_EQ(FormatEntryLine(c.number, c.cn, c.url, c.fingerprint).toStdString(), c.expected.toStdString());
}

// The number is right-aligned to three places, CN padded to 25, the address to 50 and the
// fingerprint to 40. In the first case that is two blanks before 1, then 24, 49 and 39 after the
// one-letter texts. A text longer than its column is written whole and pushes the rest to the
// right, as the CN of 43 letters does. Width counts characters and not UTF-8 bytes: Čšž takes 3 of
// 25 and leaves 22, where its 6 bytes would leave 19.
INSTANTIATE_TEST_SUITE_P(
    Columns, EntryLine,
    ::testing::Values(
        EntryLineCase{"first_entry_two_blanks", 1, "A", "u", "f",
                      "  1. CN:A" + Blanks(24) + " URL:u" + Blanks(49) + " Fingerprint:f" + Blanks(39)},
        EntryLineCase{"hundredth_entry_three_digits", 100, "A", "u", kFp,
                      "100. CN:A" + Blanks(24) + " URL:u" + Blanks(49) + " Fingerprint:" + kFp},
        EntryLineCase{"thousandth_entry_not_cut", 1000, "", "", "",
                      "1000. CN:" + Blanks(25) + " URL:" + Blanks(50) + " Fingerprint:" + Blanks(40)},
        EntryLineCase{"cn_of_25_fills_column", 7, QString(25, u'C'), "u", "f",
                      "  7. CN:" + QString(25, u'C') + " URL:u" + Blanks(49) + " Fingerprint:f" + Blanks(39)},
        EntryLineCase{"cn_longer_than_25_moves_the_rest", 7, "Mirtan Test Issuing Certification Authority",
                      "u", "f",
                      "  7. CN:Mirtan Test Issuing Certification Authority URL:u" + Blanks(49) +
                          " Fingerprint:f" + Blanks(39)},
        EntryLineCase{
            "url_longer_than_50_written_whole", 12, "A",
            "https://ca.example.org/updonline/orva/certs/issuing-ca-2024.cer", "f",
            " 12. CN:A" + Blanks(24) +
                " URL:https://ca.example.org/updonline/orva/certs/issuing-ca-2024.cer Fingerprint:f" +
                Blanks(39)},
        EntryLineCase{"fingerprint_with_separators_as_listed", 3, "A", "u",
                      "01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67",
                      "  3. CN:A" + Blanks(24) + " URL:u" + Blanks(49) +
                          " Fingerprint:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67"},
        EntryLineCase{"slovenian_letters_count_once", 2, QStringLiteral("Čšž"), "u", "f",
                      QStringLiteral("  2. CN:Čšž") + Blanks(22) + " URL:u" + Blanks(49) + " Fingerprint:f" +
                          Blanks(39)}),
    CaseName<EntryLineCase>);

struct EscapeCase {
    const char* name;
    QString text;
    // A doubled backslash in these literals is one backslash in the text, so an escaped character
    // shows as six characters: backslash, u and four upper-case hex digits.
    QString shown;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class Escape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escape, WritesWhatCouldMoveOrReorderALineAsUnicodeEscapes) {
    const EscapeCase& c = GetParam();
    const QString shown = EscapeListText(c.text);
    EXPECT_EQ(shown.toStdString(), c.shown.toStdString());
    // Whatever the list sends, the shown text is one line, and it reads left to right as stored.
    for (const QChar ch : shown) {
        // The category Other_Control covers the C0 controls, U+007F and the C1 controls up to
        // U+009F, so one check stands for all three groups.
        EXPECT_NE(ch.category(), QChar::Other_Control) << int{ch.unicode()};
        EXPECT_NE(ch.category(), QChar::Separator_Line);
        EXPECT_NE(ch.category(), QChar::Separator_Paragraph);
        // This range holds the bidirectional embeddings, overrides and their pop, the next one the
        // isolates. The marks U+200E, U+200F and U+061C lie outside both and are checked by their
        // own case only.
        EXPECT_FALSE(ch.unicode() >= 0x202A && ch.unicode() <= 0x202E) << int{ch.unicode()};
        EXPECT_FALSE(ch.unicode() >= 0x2066 && ch.unicode() <= 0x2069) << int{ch.unicode()};
    }
    // Holds because a backslash passes through unchanged. If backslashes were escaped as well,
    // text that goes through the function twice would grow each time.
    EXPECT_EQ(EscapeListText(shown), shown) << "escaping twice changes nothing";
}

// Builds a string from one code unit, which also works for U+0000. In a plain literal that
// character would end the text, as QString reads a char pointer up to the first NUL.
QString Ch(char16_t c) {
    return QString(QChar(c));
}

// A carriage return would let a CN write over the start of its own line, and an ESC would start a
// terminal command. Once ESC is escaped, the rest of a sequence such as [2K is harmless text and
// stays as it is. The case neighbours_kept fixes the edges of the ranges: U+007E and U+00A0 lie
// just outside U+007F to U+009F, U+200D just before the marks, U+2027 and U+202F around U+2028 to
// U+202E, U+2065 and U+206A around the isolates. Widening a range by one character fails there.
INSTANTIATE_TEST_SUITE_P(
    Characters, Escape,
    ::testing::Values(
        EscapeCase{"plain_text_unchanged", QStringLiteral("ORVA Root CA, Čšž"),
                   QStringLiteral("ORVA Root CA, Čšž")},
        EscapeCase{"carriage_return_planting_a_line", "A\rNameščeno", "A\\u000DNameščeno"},
        EscapeCase{"line_feed", "A\nB", "A\\u000AB"}, EscapeCase{"crlf", "A\r\nB", "A\\u000D\\u000AB"},
        EscapeCase{"tab", "A\tB", "A\\u0009B"}, EscapeCase{"nul", QString("A") + Ch(0) + "B", "A\\u0000B"},
        EscapeCase{"escape_of_a_terminal_sequence", "\x1b[2K\x1b[1GNameščeno",
                   "\\u001B[2K\\u001B[1GNameščeno"},
        EscapeCase{"delete", "A\x7f", "A\\u007F"},
        EscapeCase{"next_line_nel", "A" + Ch(0x0085) + "B", "A\\u0085B"},
        EscapeCase{"c1_csi_and_last_c1", Ch(0x0080) + Ch(0x009B) + Ch(0x009F), "\\u0080\\u009B\\u009F"},
        EscapeCase{"line_separator", "A" + Ch(0x2028) + "B", "A\\u2028B"},
        EscapeCase{"paragraph_separator", "A" + Ch(0x2029) + "B", "A\\u2029B"},
        EscapeCase{"right_to_left_override", "A" + Ch(0x202E) + "rec.exe", "A\\u202Erec.exe"},
        EscapeCase{"embeddings_and_pop", Ch(0x202A) + Ch(0x202B) + Ch(0x202C) + Ch(0x202D),
                   "\\u202A\\u202B\\u202C\\u202D"},
        EscapeCase{"isolates", Ch(0x2066) + Ch(0x2067) + Ch(0x2068) + Ch(0x2069),
                   "\\u2066\\u2067\\u2068\\u2069"},
        EscapeCase{"marks", Ch(0x200E) + Ch(0x200F) + Ch(0x061C), "\\u200E\\u200F\\u061C"},
        // Neighbours of the ranges are ordinary text.
        EscapeCase{"neighbours_kept",
                   Ch(0x007E) + Ch(0x00A0) + Ch(0x200D) + Ch(0x2027) + Ch(0x202F) + Ch(0x2065) + Ch(0x206A),
                   Ch(0x007E) + Ch(0x00A0) + Ch(0x200D) + Ch(0x2027) + Ch(0x202F) + Ch(0x2065) + Ch(0x206A)},
        EscapeCase{"backslash_kept", "C:\\ca\\u202E", "C:\\ca\\u202E"},
        EscapeCase{"letters_outside_the_basic_plane_kept", QStringLiteral("CA \U0001F512"),
                   QStringLiteral("CA \U0001F512")},
        EscapeCase{"empty", "", ""}),
    CaseName<EscapeCase>);

// Escaping has to come before padding. The CN has 3 characters, but its escaped form has 1 + 6 + 1
// = 8, which leaves 25 - 8 = 17 blanks. Padding first would add 22 and move the address five
// places to the right.
TEST(EntryLineEscaping, PadsTheEscapedTextSoTheColumnsStillLineUp) {
    const QString line = FormatEntryLine(1, "A\rB", "u", "f");
    EXPECT_EQ(line.toStdString(),
              ("  1. CN:A\\u000DB" + Blanks(17) + " URL:u" + Blanks(49) + " Fingerprint:f" + Blanks(39))
                  .toStdString());
}

struct FileNameCase {
    const char* name;
    QString url;
    QString expected; // empty: refused
};

void PrintTo(const FileNameCase& c, std::ostream* os) {
    *os << c.name;
}

class FileName : public ::testing::TestWithParam<FileNameCase> {};

// One test serves both outcomes: a case with an expected name compares it, a case without one
// demands a JobError.
TEST_P(FileName, TakesTheLastSegmentOnlyWhenItIsACertificateFileName) {
    const FileNameCase& c = GetParam();
    if (c.expected.isEmpty()) {
        try {
            LocalFileName(c.url);
            // FAIL returns from the test and throws nothing, so the catch below does not see it.
            // An exception of another type is not caught here either, and gtest reports it as a
            // failure.
            FAIL() << "accepted " << c.url.toStdString();
        } catch (const JobError& e) {
            // The word is part of what is tested. Rewording the error of LocalFileName means
            // changing it here too.
            EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
        }
    } else {
        EXPECT_EQ(LocalFileName(c.url).toStdString(), c.expected.toStdString());
    }
}

// The list chooses the address, so it would also choose the name of a file in the work folder; the
// cases fix which names may pass. Query and fragment are dropped first. The last segment must then
// begin with an ASCII letter or digit, go on with letters, digits, dots, dashes and underscores,
// and end in a certificate extension in any case. The limit is 100 characters with the extension:
// 96 + 4 passes, 97 + 4 does not. Percent escapes are refused and not decoded. The case
// control_character ends in a line feed, which a regular expression ending in $ can let through.
INSTANTIATE_TEST_SUITE_P(
    Urls, FileName,
    ::testing::Values(
        FileNameCase{"last_segment", "https://h.example/updonline/orva/root.cer", "root.cer"},
        FileNameCase{"query_and_fragment_dropped", "https://h.example/ca/root.cer?v=2#top", "root.cer"},
        FileNameCase{"plain_http", "http://h.example/a/b/c.der", "c.der"},
        FileNameCase{"extension_in_any_case", "https://h.example/ca/ROOT.CeR", "ROOT.CeR"},
        FileNameCase{"pem_and_crt", "https://h.example/ca/Issuing-CA_2024.v2.pem", "Issuing-CA_2024.v2.pem"},
        FileNameCase{"digit_first", "https://h.example/ca/2024-root.crt", "2024-root.crt"},
        FileNameCase{"longest_allowed", "https://h.example/ca/" + QString(96, u'a') + ".cer",
                     QString(96, u'a') + ".cer"},
        FileNameCase{"one_too_long", "https://h.example/ca/" + QString(97, u'a') + ".cer", ""},
        FileNameCase{"shell_start_file", "https://h.example/ca/.bashrc", ""},
        FileNameCase{"profile", "https://h.example/ca/.profile", ""},
        FileNameCase{"middleware_dll", "https://h.example/ca/gclib.dll", ""},
        FileNameCase{"middleware_so", "https://h.example/ca/libgclib.so", ""},
        FileNameCase{"certificate_name_then_program", "https://h.example/ca/root.cer.exe", ""},
        FileNameCase{"no_extension", "https://h.example/ca/root", ""},
        FileNameCase{"extension_only", "https://h.example/ca/.cer", ""},
        FileNameCase{"underscore_first", "https://h.example/ca/_root.cer", ""},
        FileNameCase{"dash_first", "https://h.example/ca/-root.cer", ""},
        FileNameCase{"percent_escape", "https://h.example/ca/ORVA%20Root.crt", ""},
        FileNameCase{"blank", "https://h.example/ca/ORVA Root.crt", ""},
        FileNameCase{"trailing_blank", "https://h.example/ca/root.cer ", ""},
        FileNameCase{"letter_outside_ascii", QStringLiteral("https://h.example/ca/čšž.cer"), ""},
        FileNameCase{"control_character", "https://h.example/ca/root.cer\n", ""},
        FileNameCase{"backslash_path", "https://h.example/ca/..\\..\\root.cer", ""},
        FileNameCase{"empty_url", "", ""}, FileNameCase{"no_path", "https://h.example", ""},
        FileNameCase{"folder_path", "https://h.example/ca/", ""},
        FileNameCase{"dot_dot", "https://h.example/ca/..", ""},
        FileNameCase{"dot", "https://h.example/ca/.", ""},
        FileNameCase{"drive_colon", "https://h.example/c:root.cer", ""},
        FileNameCase{"relative_text", "..", ""}),
    CaseName<FileNameCase>);

struct FingerprintCase {
    const char* name;
    QString text;
    // Whether the text is taken. All valid cases spell the same fingerprint, so the test needs no
    // expected value per case.
    bool valid;
};

void PrintTo(const FingerprintCase& c, std::ostream* os) {
    *os << c.name;
}

class Fingerprint : public ::testing::TestWithParam<FingerprintCase> {};

TEST_P(Fingerprint, TakesFortyHexDigitsInEitherCaseAndEvenGroups) {
    const FingerprintCase& c = GetParam();
    const std::optional<QByteArray> sha1 = ParseFingerprint(c.text);
    // ASSERT and not EXPECT: on a mismatch the test must end here, because reading an empty
    // optional below is undefined.
    ASSERT_EQ(sha1.has_value(), c.valid);
    if (c.valid) {
        // Going back to text shows that the parsed bytes are the same for each spelling, and that
        // FingerprintText writes upper case without separators.
        EXPECT_EQ(FingerprintText(*sha1), QStringLiteral("0A1B2C3D4E5F60718293A4B5C6D7E8F901234567"));
    }
}

// Separators are a colon, a blank or a dash, one at a time, the same throughout, between groups of
// equal and even length: 20 pairs or 10 groups of four. Most refused cases break one rule only.
// The case tab has two even groups of 20 digits, so the tab alone is at fault; mixed_separators
// has proper pairs but one blank among its colons. A separator at either end or a doubled one
// would leave an empty group. The fullwidth digit counts as a digit in Unicode but is not a hex
// digit here.
INSTANTIATE_TEST_SUITE_P(
    Spellings, Fingerprint,
    ::testing::Values(
        FingerprintCase{"upper", "0A1B2C3D4E5F60718293A4B5C6D7E8F901234567", true},
        FingerprintCase{"lower", "0a1b2c3d4e5f60718293a4b5c6d7e8f901234567", true},
        FingerprintCase{"colons", "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:01:23:45:67", true},
        FingerprintCase{"blanks_mixed_case", "0a1b 2C3D 4e5f 6071 8293 a4b5 c6d7 e8f9 0123 4567", true},
        FingerprintCase{"dashes", "0a1b-2c3d-4e5f-6071-8293-a4b5-c6d7-e8f9-0123-4567", true},
        FingerprintCase{"blank_pairs", "0a 1b 2c 3d 4e 5f 60 71 82 93 a4 b5 c6 d7 e8 f9 01 23 45 67", true},
        FingerprintCase{"leading_separator", ":0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:01:23:45:67",
                        false},
        FingerprintCase{"trailing_separator",
                        "0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:01:23:45:67:", false},
        FingerprintCase{"doubled_separator", "0A::1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:01:23:45:67",
                        false},
        FingerprintCase{"mixed_separators", "0A:1B 2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:01:23:45:67",
                        false},
        FingerprintCase{"uneven_groups", "0A1B2:C3D4E5F60718293A4B5C6D7E8F901234567", false},
        FingerprintCase{"groups_of_three", "0A1:B2C:3D4:E5F:607:182:93A:4B5:C6D:7E8:F90:123:456:7", false},
        FingerprintCase{"tab", "0A1B2C3D4E5F60718293\tA4B5C6D7E8F901234567", false},
        FingerprintCase{"surrounding_blanks", " 0A1B2C3D4E5F60718293A4B5C6D7E8F901234567 ", false},
        FingerprintCase{"sha1_prefix", "SHA1:0A1B2C3D4E5F60718293A4B5C6D7E8F901234567", false},
        FingerprintCase{"fullwidth_digits", QStringLiteral("０A1B2C3D4E5F60718293A4B5C6D7E8F901234567"),
                        false},
        FingerprintCase{"empty", "", false},
        FingerprintCase{"39_digits", "0A1B2C3D4E5F60718293A4B5C6D7E8F90123456", false},
        FingerprintCase{"41_digits", "0A1B2C3D4E5F60718293A4B5C6D7E8F9012345678", false},
        FingerprintCase{"not_hex", "0A1B2C3D4E5F60718293A4B5C6D7E8F90123456G", false},
        FingerprintCase{"sha256_length", QString(64, u'A'), false}),
    CaseName<FingerprintCase>);

// The command line against the environment and the build's address.
const QUrl kBuiltIn(QStringLiteral("https://certificates.example/updonline/orva/ORVACertificates.JSON"));

// One call of ParseCommandLine with its arguments and its whole environment. The outcome is either
// an address with the batch flag or a UsageError.
struct CommandLineCase {
    const char* name;
    QStringList arguments;
    QStringList environment; // NAME=VALUE
    bool batch = false;
    QString listUrl;    // expected; empty: a UsageError holding `error`
    QString error = {}; // part of the UsageError's text
};

void PrintTo(const CommandLineCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

// Each case gets an environment built from its own pairs, so variables set for the test process
// itself have no influence.
TEST_P(CommandLine, TakesTheOptionThenTheEnvironmentThenTheBuild) {
    const CommandLineCase& c = GetParam();
    QProcessEnvironment environment;
    for (const QString& pair : c.environment) {
        // Splits at the first equals sign only, so a value may hold further ones. MIRTAN_LIST_URL=
        // gives a variable that is set but empty, which is not the same as one that is missing.
        environment.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    }
    if (c.listUrl.isEmpty()) {
        try {
            ParseCommandLine(c.arguments, environment, kBuiltIn);
            FAIL() << "accepted";
        } catch (const UsageError& e) {
            // Looks for a part of the message, so the wording around it can change freely.
            EXPECT_NE(std::string(e.what()).find(c.error.toStdString()), std::string::npos) << e.what();
        }
        // The error cases end here. Their batch flag is never compared, whatever the case says.
        return;
    }
    const Options options = ParseCommandLine(c.arguments, environment, kBuiltIn);
    EXPECT_EQ(options.batch, c.batch);
    EXPECT_EQ(options.listUrl.toString().toStdString(), c.listUrl.toStdString());
    // No case that succeeds names an extra CA, neither as an option nor in the environment, so the
    // list must stay empty.
    EXPECT_TRUE(options.extraCaCertificates.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CommandLine,
    ::testing::Values(
        CommandLineCase{"nothing_given_takes_the_build_address", {}, {}, false, kBuiltIn.toString()},
        CommandLineCase{"batch", {"--batch"}, {}, true, kBuiltIn.toString()},
        CommandLineCase{"option",
                        {"--list-url", "https://list.example/l.json"},
                        {},
                        false,
                        "https://list.example/l.json"},
        CommandLineCase{"option_with_equals",
                        {"--batch", "--list-url=https://list.example/l.json"},
                        {},
                        true,
                        "https://list.example/l.json"},
        CommandLineCase{"environment",
                        {},
                        {"MIRTAN_LIST_URL=https://env.example/l.json"},
                        false,
                        "https://env.example/l.json"},
        CommandLineCase{"option_before_environment",
                        {"--list-url", "https://option.example/l.json"},
                        {"MIRTAN_LIST_URL=https://env.example/l.json"},
                        false,
                        "https://option.example/l.json"},
        CommandLineCase{"empty_environment_is_unset", {}, {"MIRTAN_LIST_URL="}, false, kBuiltIn.toString()},
        CommandLineCase{"local_address_with_port",
                        {"--list-url", "https://127.0.0.1:8443/l.json"},
                        {},
                        false,
                        "https://127.0.0.1:8443/l.json"},
        CommandLineCase{"plain_http_refused",
                        {"--list-url", "http://list.example/l.json"},
                        {},
                        false,
                        "",
                        "not an https address"},
        CommandLineCase{"plain_http_in_environment_refused",
                        {},
                        {"MIRTAN_LIST_URL=http://env.example/l.json"},
                        false,
                        "",
                        "MIRTAN_LIST_URL"},
        CommandLineCase{"file_address_refused",
                        {"--list-url", "file:///tmp/l.json"},
                        {},
                        false,
                        "",
                        "not an https address"},
        CommandLineCase{"relative_address_refused",
                        {"--list-url", "list.example/l.json"},
                        {},
                        false,
                        "",
                        "not an https address"},
        CommandLineCase{
            "no_host_refused", {"--list-url", "https:///l.json"}, {}, false, "", "not an https address"},
        CommandLineCase{"missing_value", {"--list-url"}, {}, false, "", "needs a value"},
        CommandLineCase{"unknown_option", {"--bacth"}, {}, false, "", "unknown option \"--bacth\""},
        CommandLineCase{"stray_argument", {"https://list.example/l.json"}, {}, false, "", "unknown option"},
        CommandLineCase{"control_characters_in_the_error_escaped",
                        {"--x\r\nNameščeno"},
                        {},
                        false,
                        "",
                        "--x\\u000D\\u000ANameščeno"},
        CommandLineCase{"extra_ca_missing_file",
                        {"--extra-ca", "/nonexistent/ca.pem"},
                        {},
                        false,
                        "",
                        "cannot read /nonexistent/ca.pem"},
        CommandLineCase{"extra_ca_from_environment_missing_file",
                        {},
                        {"MIRTAN_EXTRA_CA=/nonexistent/ca.pem"},
                        false,
                        "",
                        "MIRTAN_EXTRA_CA"}),
    CaseName<CommandLineCase>);

// Runs apart from the cases above because it needs real files, which exist only while the
// temporary folder does.
TEST(CommandLineExtraCa, ReadsPemOrDerFromTheOptionOrTheEnvironmentAndRefusesOtherFiles) {
    using truststore::testing::SharedPki;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Checks with EXPECT because the fatal ASSERT macros work only in functions that return
    // nothing. The file is closed when the lambda returns, before anything reads it.
    const auto write = [&](const QString& name, const QByteArray& data) {
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        return file.fileName();
    };
    const QSslCertificate ca = SharedPki().TlsCa().qt();
    // Two certificates in one file, to show that a PEM bundle is read as a whole and not just up
    // to its first certificate.
    const QString pem = write("ca.pem", SharedPki().TlsCa().pem + SharedPki().ServerCertificate().pem);
    const QString der = write("ca.der", SharedPki().TlsCa().der);
    const QString text = write("notes.txt", "not a certificate");

    Options options = ParseCommandLine({"--extra-ca", pem}, {}, kBuiltIn);
    // Must stop the test on failure, since front() on an empty list is undefined.
    ASSERT_EQ(options.extraCaCertificates.size(), 2);
    EXPECT_EQ(options.extraCaCertificates.front(), ca);
    QProcessEnvironment environment;
    // No hint about the format is passed along: the content alone has to tell DER from PEM.
    environment.insert("MIRTAN_EXTRA_CA", der);
    options = ParseCommandLine({}, environment, kBuiltIn);
    EXPECT_EQ(options.extraCaCertificates, QList<QSslCertificate>{ca});
    // The environment still names the good DER file. The option wins even when its file is
    // unusable: the result is an error and no quiet fallback to the variable.
    EXPECT_THROW(ParseCommandLine({"--extra-ca=" + text}, environment, kBuiltIn), UsageError);
}

// The summary and the exit status of a run, from what the job counted.
struct SummaryCase {
    const char* name;
    RunSummary summary;
    // In these cases 0 means that nothing went wrong, 1 that the list loaded but an entry, a store
    // or the run itself did not get through, and 2 that there was no usable list.
    int status;
    QStringList lines; // each expected line, or a part of it when it ends in "..."
};

void PrintTo(const SummaryCase& c, std::ostream* os) {
    *os << c.name;
}

class Summary : public ::testing::TestWithParam<SummaryCase> {};

// The address passed here is needed only for the message about a list that was not fetched, which
// quotes it.
TEST_P(Summary, SaysWhatTheRunDidAndGivesItsExitStatus) {
    const SummaryCase& c = GetParam();
    EXPECT_EQ(ExitStatus(c.summary), c.status);
    const QStringList lines = SummaryLines(
        c.summary, QUrl(QStringLiteral("https://list.example/updonline/orva/ORVACertificates.JSON")));
    // Both lists are indexed by the same i below, so a difference in length has to end the test
    // here.
    ASSERT_EQ(lines.size(), c.lines.size()) << lines.join(u'\n').toStdString();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Only the last three dots are cut off, so an expected text ending in four dots still asks
        // for a full stop. The rest may stand anywhere in the line, not just at its start. Three
        // dots alone ask for nothing and merely hold the place of a line.
        if (c.lines[i].endsWith(u"...")) {
            EXPECT_TRUE(lines[i].contains(c.lines[i].chopped(3))) << lines[i].toStdString();
        } else {
            EXPECT_EQ(lines[i].toStdString(), c.lines[i].toStdString());
        }
    }
}

// A run whose list arrived. The number of entries is the sum of the four counts, so a case cannot
// contradict itself. Mind the order of the four numbers, which the compiler cannot check.
RunSummary Loaded(int installed, int present, int refused, int failed, QList<StoreOutcome> stores) {
    RunSummary summary;
    summary.list = ListState::Loaded;
    summary.entries = installed + present + refused + failed;
    summary.installed = installed;
    summary.present = present;
    summary.refused = refused;
    summary.failed = failed;
    summary.stores = std::move(stores);
    return summary;
}

// A store that was opened, has no error text and received no new certificate. Its line in the
// summary therefore says that nothing changed.
const StoreOutcome kChromium{QStringLiteral("Chromium in drugi programi (~/.pki/nssdb)"), true, {}, 0};

// One entry installed and nothing refused or failed, so the exit status 1 can come from the
// cancelled flag alone.
RunSummary Cancelled() {
    RunSummary summary = Loaded(1, 0, 0, 0, {kChromium});
    summary.cancelled = true;
    return summary;
}

// Refused and failed entries, each with its number, its name where it has one, and what happened.
RunSummary WithProblems(qsizetype count) {
    // The first problem is the refused entry and the others are failed ones, so the counts agree
    // with the list of problems: a count of 2 gives one of each. The count must be at least 1.
    RunSummary summary = Loaded(0, 0, 1, static_cast<int>(count) - 1, {kChromium});
    // The name carries a right-to-left override, so the expected line shows that names are escaped
    // in the summary too.
    summary.problems.append({2, QStringLiteral("ORVA\u202E Root"), true, Problem::Expired});
    for (qsizetype i = 1; i < count; ++i) {
        // The numbers go on from the refused entry 2, so i = 1 gives entry 3. With an empty name
        // the summary leaves out the brackets after the number.
        summary.problems.append({i + 2, QString(), false, Problem::Download});
    }
    return summary;
}

// A store is filled in although the list did not load. The expected single line shows that stores
// are not reported in that case.
RunSummary WithList(ListState state) {
    RunSummary summary;
    summary.list = state;
    summary.listError = QStringLiteral("Host list.example not found");
    summary.stores = {kChromium};
    return summary;
}

// Entries and stores are counted apart: two new entries can appear as 2 in one store and 1 in
// another. The note about an open Firefox depends on a Firefox store that got something new, so a
// new CA in Thunderbird alone does not bring it. A store that could not be opened gives status 1
// even if no entry failed, and its error text is not shown. The case with kSummaryProblemLines + 2
// problems spells out ten entries, 2 to 11, and then the remaining 2, so changing that constant
// means changing its lines.
INSTANTIATE_TEST_SUITE_P(
    Runs, Summary,
    ::testing::Values(
        SummaryCase{"all_present",
                    Loaded(0, 3, 0, 0, {kChromium}),
                    0,
                    {"Povzetek: na novo nameščeni: 0, že nameščeni: 3, zavrnjeni: 0, neuspešni: 0.",
                     "Chromium in drugi programi (~/.pki/nssdb): brez sprememb."}},
        SummaryCase{
            "installed_into_two_stores_of_three",
            Loaded(2, 1, 0, 0,
                   {kChromium,
                    {QStringLiteral("Firefox (profil default-esr)"), true, {}, 2},
                    {QStringLiteral("Thunderbird (profil default)"), true, {}, 1}}),
            0,
            {"Povzetek: na novo nameščeni: 2, že nameščeni: 1, zavrnjeni: 0, neuspešni: 0.",
             "Chromium in drugi programi (~/.pki/nssdb): brez sprememb.",
             "Firefox (profil default-esr): na novo nameščeni: 2.",
             "Thunderbird (profil default): na novo nameščeni: 1.",
             "Odprtega Firefoxa ni treba znova zagnati: stran, ki se prej ni odprla, naložite znova."}},
        SummaryCase{"firefox_profile_without_new_ca_needs_no_note",
                    Loaded(1, 0, 0, 0,
                           {{QStringLiteral("Firefox (profil default-esr)"), true, {}, 0},
                            {QStringLiteral("Thunderbird (profil default)"), true, {}, 1}}),
                    0,
                    {"Povzetek: ...", "Firefox (profil default-esr): brez sprememb.",
                     "Thunderbird (profil default): na novo nameščeni: 1."}},
        SummaryCase{"empty_list",
                    Loaded(0, 0, 0, 0, {kChromium}),
                    0,
                    {"Povzetek: na novo nameščeni: 0, že nameščeni: 0, zavrnjeni: 0, neuspešni: 0.",
                     "Chromium in drugi programi (~/.pki/nssdb): brez sprememb."}},
        SummaryCase{
            "one_refused", Loaded(1, 0, 1, 0, {kChromium}), 1, {"zavrnjeni: 1, neuspešni: 0....", "..."}},
        SummaryCase{"one_failed", Loaded(0, 0, 0, 1, {kChromium}), 1, {"neuspešni: 1....", "..."}},
        SummaryCase{"store_skipped",
                    Loaded(1, 0, 0, 0,
                           {{QStringLiteral("Firefox (profil x\u202E)"), false, QStringLiteral("locked"), 0},
                            {QStringLiteral("Chromium in drugi programi (~/.pki/nssdb)"), true, {}, 1}}),
                    1,
                    {"Povzetek: na novo nameščeni: 1...",
                     "Firefox (profil x\\u202E): preskočena, ker je ni bilo mogoče odpreti.",
                     "Chromium in drugi programi (~/.pki/nssdb): na novo nameščeni: 1."}},
        SummaryCase{
            "refused_and_failed_entries_named_with_what_to_do",
            WithProblems(2),
            1,
            {"Povzetek: na novo nameščeni: 0, že nameščeni: 0, zavrnjeni: 1, neuspešni: 1.",
             "Zavrnjen vnos 2 (ORVA\\u202E Root): certifikat overitelja je potekel, zato ni bil nameščen. "
             "Preverite, ali sta datum in ura računalnika pravilna; če sta, obvestite izdajatelja kartice.",
             "Neuspešen vnos 3: certifikata ni bilo mogoče prenesti. Preverite, ali je računalnik povezan "
             "v omrežje, in namestitev zaženite znova.",
             "Chromium in drugi programi (~/.pki/nssdb): brez sprememb."}},
        SummaryCase{"at_most_ten_entries_named",
                    WithProblems(kSummaryProblemLines + 2),
                    1,
                    {"Povzetek: ...", "Zavrnjen vnos 2 (...", "Neuspešen vnos 3: ...",
                     "Neuspešen vnos 4: ...", "Neuspešen vnos 5: ...", "Neuspešen vnos 6: ...",
                     "Neuspešen vnos 7: ...", "Neuspešen vnos 8: ...", "Neuspešen vnos 9: ...",
                     "Neuspešen vnos 10: ...", "Neuspešen vnos 11: ...",
                     "Drugi zavrnjeni in neuspešni vnosi so v dnevniku (še 2).", "..."}},
        SummaryCase{"cancelled", Cancelled(), 1, {"Namestitev je bila prekinjena.", "Povzetek: ...", "..."}},
        SummaryCase{
            "list_not_fetched_says_what_to_check",
            WithList(ListState::NotFetched),
            2,
            {"Seznama certifikatov ni bilo mogoče prenesti. Preverite, ali je računalnik povezan v "
             "omrežje, ali je naslov seznama pravilen "
             "(https://list.example/updonline/orva/ORVACertificates.JSON) in ali posredniški strežnik "
             "(proxy) ali požarni zid dovoljuje povezavo do tega naslova."}},
        SummaryCase{"list_invalid", WithList(ListState::Invalid), 2, {"ni veljaven seznam certifikatov..."}}),
    CaseName<SummaryCase>);

} // namespace
} // namespace mirtan
