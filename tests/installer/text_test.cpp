// The job's text rules: the entry line's columns, local file names, and fingerprint spellings.
#include "case_name.h"
#include "certificate_file.h"
#include "certificate_job.h"
#include "fingerprint.h"

#include <gtest/gtest.h>

namespace mirtan {
namespace {

using truststore::testing::CaseName;

QString Blanks(int n) {
    return QString(n, u' ');
}

const QString kFp = QStringLiteral("0123456789ABCDEF0123456789ABCDEF01234567");

struct EntryLineCase {
    const char* name;
    qsizetype number;
    QString cn;
    QString url;
    QString fingerprint;
    QString expected;
};

void PrintTo(const EntryLineCase& c, std::ostream* os) {
    *os << c.name;
}

class EntryLine : public ::testing::TestWithParam<EntryLineCase> {};

TEST_P(EntryLine, PadsEachColumnAndNeverShortens) {
    const EntryLineCase& c = GetParam();
    EXPECT_EQ(FormatEntryLine(c.number, c.cn, c.url, c.fingerprint).toStdString(), c.expected.toStdString());
}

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

struct FileNameCase {
    const char* name;
    QString url;
    QString expected; // empty: refused
};

void PrintTo(const FileNameCase& c, std::ostream* os) {
    *os << c.name;
}

class FileName : public ::testing::TestWithParam<FileNameCase> {};

TEST_P(FileName, TakesTheLastSegmentOnlyWhenItIsACertificateFileName) {
    const FileNameCase& c = GetParam();
    if (c.expected.isEmpty()) {
        try {
            LocalFileName(c.url);
            FAIL() << "accepted " << c.url.toStdString();
        } catch (const JobError& e) {
            EXPECT_NE(std::string(e.what()).find("refused"), std::string::npos) << e.what();
        }
    } else {
        EXPECT_EQ(LocalFileName(c.url).toStdString(), c.expected.toStdString());
    }
}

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
    bool valid;
};

void PrintTo(const FingerprintCase& c, std::ostream* os) {
    *os << c.name;
}

class Fingerprint : public ::testing::TestWithParam<FingerprintCase> {};

TEST_P(Fingerprint, TakesFortyHexDigitsInEitherCaseAndEvenGroups) {
    const FingerprintCase& c = GetParam();
    const std::optional<QByteArray> sha1 = ParseFingerprint(c.text);
    ASSERT_EQ(sha1.has_value(), c.valid);
    if (c.valid) {
        EXPECT_EQ(FingerprintText(*sha1), QStringLiteral("0A1B2C3D4E5F60718293A4B5C6D7E8F901234567"));
    }
}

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

} // namespace
} // namespace mirtan
