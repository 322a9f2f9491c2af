// The card's and the module's texts as the report, the details and a terminal show them: escaped, so that
// a name can neither plant a line of its own nor turn one around.
#include "certificate_details.h"
#include "certificate_report.h"
#include "escape_text.h"
#include "fake_module_fixture.h"
#include "test_certificates.h"

#include <gmock/gmock.h>

namespace kalvo::testing {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono;

// ---- the escaping itself -----------------------------------------------------------------------------

struct EscapeCase {
    const char* name;
    std::string text;
    std::string shown;
};

class EscapeShown : public ::testing::TestWithParam<EscapeCase> {};

// What the escaped text may no longer hold: a control, a line or paragraph separator, a bidirectional
// mark, embedding, override or isolate, in UTF-8.
bool HoldsAMover(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    for (const char* mover :
         {"\xC2\x80", "\xC2\x85", "\xC2\x9B", "\xC2\x9F", "\xD8\x9C", "\xE2\x80\x8E", "\xE2\x80\x8F",
          "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAA", "\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA9"}) {
        if (text.find(mover) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST_P(EscapeShown, WritesWhatCouldMoveOrReorderALineAsUnicodeEscapes) {
    const EscapeCase& c = GetParam();
    const std::string shown = EscapeShownText(c.text);
    EXPECT_EQ(shown, c.shown);
    EXPECT_FALSE(HoldsAMover(shown)) << shown;
    EXPECT_EQ(EscapeShownText(shown), shown) << "escaping twice changes nothing";
}

// The cases of Mirtan's table in UTF-8, and the byte sequences that are no UTF-8 at all.
INSTANTIATE_TEST_SUITE_P(
    Characters, EscapeShown,
    ::testing::Values(
        EscapeCase{"plain_text_unchanged", "ORVA Root CA, Čšž", "ORVA Root CA, Čšž"},
        EscapeCase{"a_planted_line", "Ana\nDigitalno potrdilo poteče v 9999 dneh.",
                   "Ana\\u000ADigitalno potrdilo poteče v 9999 dneh."},
        EscapeCase{"carriage_return", "A\rB", "A\\u000DB"}, EscapeCase{"tab", "A\tB", "A\\u0009B"},
        EscapeCase{"nul", std::string("A\0B", 3), "A\\u0000B"},
        EscapeCase{"escape_of_a_terminal_sequence", "\x1b[2K\x1b[1GHPC", "\\u001B[2K\\u001B[1GHPC"},
        EscapeCase{"delete", "A\x7f", "A\\u007F"},
        EscapeCase{"next_line_nel",
                   "A\xC2\x85"
                   "B",
                   "A\\u0085B"},
        EscapeCase{"c1_csi_and_last_c1", "\xC2\x80\xC2\x9B\xC2\x9F", "\\u0080\\u009B\\u009F"},
        EscapeCase{"line_and_paragraph_separators",
                   "A\xE2\x80\xA8"
                   "B\xE2\x80\xA9",
                   "A\\u2028B\\u2029"},
        EscapeCase{"right_to_left_override",
                   "Ana \xE2\x80\xAE"
                   "exe.cod",
                   "Ana \\u202Eexe.cod"},
        EscapeCase{"embeddings_and_pop", "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD",
                   "\\u202A\\u202B\\u202C\\u202D"},
        EscapeCase{"isolates", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9",
                   "\\u2066\\u2067\\u2068\\u2069"},
        EscapeCase{"marks", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u200E\\u200F\\u061C"},
        // Neighbours of the ranges are ordinary text: U+007E, U+00A0, U+200D, U+2027, U+202F, U+2065, U+206A.
        EscapeCase{"neighbours_kept", "~\xC2\xA0\xE2\x80\x8D\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
                   "~\xC2\xA0\xE2\x80\x8D\xE2\x80\xA7\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
        EscapeCase{"backslash_kept", "C:\\ca\\u202E", "C:\\ca\\u202E"},
        EscapeCase{"letters_outside_the_basic_plane_kept", "CA \xF0\x9F\x94\x92", "CA \xF0\x9F\x94\x92"},
        // A raw C1 byte is no UTF-8; on a terminal in an 8-bit mode 0x9B would begin a control sequence.
        EscapeCase{"lone_c1_byte",
                   "A\x9B"
                   "2J",
                   "A\xEF\xBF\xBD"
                   "2J"},
        EscapeCase{"latin1_letter", "Bo\xE8", "Bo\xEF\xBF\xBD"},
        EscapeCase{"overlong_line_feed", "A\xC0\x8A", "A\xEF\xBF\xBD\xEF\xBF\xBD"},
        EscapeCase{"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        EscapeCase{"past_the_last_character", "\xF4\x90\x80\x80",
                   "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        EscapeCase{"cut_at_the_end", "Ana\xE2\x80", "Ana\xEF\xBF\xBD\xEF\xBF\xBD"},
        EscapeCase{"empty", "", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- the report and the details ----------------------------------------------------------------------

const std::string kArc = KALVO_ISSUER_OID_ARC;
const WallTime kNow = Wall(2024, 3, 15, 12, 0, 0);
constexpr const char* kPlanted = "Ana\nDigitalno potrdilo poteče v 9999 dneh.";
constexpr const char* kPlantedShown = "Ana\\u000ADigitalno potrdilo poteče v 9999 dneh.";

class CardTextsTest : public FakeModuleTest {
protected:
    static fakep11::Object CertObject(const CertificateSpec& spec) {
        return {CKO_CERTIFICATE, sizeof(CK_ULONG), CKC_X_509, MakeCertificate(spec), CKR_OK};
    }

    // A certificate whose every shown text tries to start a line or turn one, due in 10 days (a warning).
    static CertificateSpec Hostile() {
        CertificateSpec spec;
        spec.Subject = {{"CN", kPlanted}};
        spec.Issuer = {{"CN", "ORVA CA\xE2\x80\xAE"
                              "AC RDSC"},
                       {"O", "ORVA"},
                       {"C", "SI"}};
        spec.NotBefore = Wall(2023, 6, 1, 8);
        spec.NotAfter = kNow + days{10};
        spec.Extensions = {HolderExtension(kArc, ".1.1.6", "Ana\r   Priimek : Kos")};
        return spec;
    }
};

TEST_F(CardTextsTest, TheReportEscapesTheTokensAndTheCertificatesTexts) {
    Fake->Slots = {TokenSlot(1, "HPC-Entry")};
    Fake->Slots[0].Model = "HPC\nv6";
    Fake->Slots[0].SerialNumber = "\xE2\x80\xAE"
                                  "0012345678";
    Fake->Slots[0].Objects = {CertObject(Hostile())};
    const CertificateReport report = BuildCertificateReport(Access, ModulePath(), kNow, kArc);
    ASSERT_FALSE(report.Error.has_value()) << *report.Error;
    EXPECT_THAT(report.EntryLines,
                ElementsAre("Vrsta potrdila : HPC-Entry", "Verzija kartice : HPC\\u000Av6",
                            "Serijska številka : \\u202E0012345678", "Število potrdil : 1", "",
                            std::string("Digitalno potrdilo : ") + kPlantedShown,
                            "   Ime  : Ana\\u000D   Priimek : Kos", "   Izdajatelj : ORVA CA\\u202EAC RDSC",
                            "   Velja od : 01.06.2023", "   Velja do : 25.03.2024", "",
                            "   Digitalno potrdilo poteče v 10 dneh."));
    for (const std::string& line : report.EntryLines) {
        EXPECT_FALSE(HoldsAMover(line)) << line;
    }
    EXPECT_THAT(report.WarningCertificates, ElementsAre(std::string("HPC-Entry, ") + kPlantedShown));
}

TEST_F(CardTextsTest, AnIssuerWithoutCommonNameIsEscapedToo) {
    CertificateSpec spec = Hostile();
    spec.Issuer = {{"O", "ORVA\nd.d."}, {"C", "S\x1b[2KI"}};
    Fake->Slots = {TokenSlot(1, "HPC-Entry")};
    Fake->Slots[0].Objects = {CertObject(spec)};
    const CertificateReport report = BuildCertificateReport(Access, ModulePath(), kNow, kArc);
    ASSERT_GT(report.EntryLines.size(), 7u);
    EXPECT_EQ(report.EntryLines[7], "   Izdajatelj : ORVA\\u000Ad.d., S\\u001B[2KI");
}

// The details keep each value as the certificate writes it (kalvo-cli's JSON carries it so, escaped by the
// JSON writer); the one-line names that a view or a terminal shows escape it.
TEST(CardTexts, TheDetailsNamesAreEscapedWhereTheyAreShown) {
    CertificateSpec spec;
    spec.Subject = {{"CN", kPlanted},
                    {"O", "Zdravstveni dom \xE2\x80\xAE"
                          "ejlemonrČ"}};
    spec.NotBefore = Wall(2023, 6, 1, 8);
    spec.NotAfter = Wall(2026, 6, 1, 8);
    const CertificateDetails details = ReadCertificateDetails(MakeCertificate(spec));
    ASSERT_EQ(details.Subject.size(), 2u);
    EXPECT_EQ(details.Subject[0].Value, kPlanted);
    EXPECT_EQ(NameText(details.Subject),
              std::string("CN=") + kPlantedShown + ", O=Zdravstveni dom \\u202EejlemonrČ");
}

} // namespace
} // namespace kalvo::testing
