// The certificate report over the fake module, with certificates made for each test and a fixed "now".
#include "certificate_report.h"
#include "fake_module_fixture.h"
#include "test_certificates.h"
#include "token_error.h"

#include <gmock/gmock.h>

namespace kalvo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono;

// The arc comes from the build and serves both sides: tests put it in front of holder OIDs and
// Run() hands it to the report. If the two differed, no holder line would be recognised.
const std::string kArc = KALVO_ISSUER_OID_ARC;
// Expected dates are worked out from this noon: adding 100 days gives 23 June 2024, and 3 hours
// more still fall on that date, so "Velja do" reads the same with and without them.
const WallTime kNow = Wall(2024, 3, 15, 12, 0, 0);

class ReportTest : public FakeModuleTest {
protected:
    // Wraps a freshly made certificate as a token object that reads without error. The braces fill
    // the struct by position, so reordering the fields of fakep11::Object changes what these
    // values mean.
    static fakep11::Object CertObject(const CertificateSpec& spec) {
        return {CKO_CERTIFICATE, sizeof(CK_ULONG), CKC_X_509, MakeCertificate(spec), CKR_OK};
    }

    // Leaves Extensions empty, so a certificate made from it adds exactly seven report lines: an
    // empty line, subject, issuer, two dates, an empty line and the expiry line. The line counts
    // and indexes in later tests rely on this.
    static CertificateSpec Spec(WallTime notAfter) {
        CertificateSpec spec;
        spec.Subject = {{"CN", "Ana Novak"}};
        spec.Issuer = {{"CN", "ORVA CA"}, {"O", "ORVA"}, {"C", "SI"}};
        spec.NotBefore = Wall(2023, 6, 1, 8);
        spec.NotAfter = notAfter;
        return spec;
    }

    CertificateReport Run() { return BuildCertificateReport(Access, ModulePath(), kNow, kArc); }
};

// Lines of one certificate from "Digitalno potrdilo" to the expiry line, without the leading empty line.
std::vector<std::string> CertificateLines(const std::vector<std::string>& memo) {
    // Skips the four token lines and the empty line that opens the certificate block. The memo
    // must hold at least five lines, and with a second certificate its lines would be returned as
    // well.
    return std::vector<std::string>(memo.begin() + 5, memo.end());
}

TEST_F(ReportTest, EntryTokenReportIsWrittenLineByLine) {
    CertificateSpec spec = Spec(kNow + days{100} + hours{3});
    // The tail after the arc picks the label: .1.1.6 gives "Ime", .1.1.3 "Priimek", .1.1.9 "Datum
    // rojstva", .1.1.1 "ORVA številka" and .1.1.2 "Številka izvoda kartice". The lines come out in
    // this same order, which is not the numeric one.
    spec.Extensions = {HolderExtension(kArc, ".1.1.6", "Ana"), HolderExtension(kArc, ".1.1.3", "Novak"),
                       HolderExtension(kArc, ".1.1.9", "01.02.1980"),
                       HolderExtension(kArc, ".1.1.1", "123456789"), HolderExtension(kArc, ".1.1.2", "02")};
    Fake->Slots = {TokenSlot(3, "HPC-Entry")};
    Fake->Slots[0].Objects = {CertObject(spec)};
    const CertificateReport report = Run();
    // Lines are compared as exact text, including the uneven spaces before the colons, so a label
    // changed in the report must be changed here too.
    EXPECT_THAT(report.EntryLines,
                ElementsAre("Vrsta potrdila : HPC-Entry", "Verzija kartice : HPC v6",
                            "Serijska številka : 0012345678", "Število potrdil : 1", "",
                            "Digitalno potrdilo : Ana Novak", "   Ime  : Ana", "   Priimek : Novak",
                            "   Datum rojstva  : 01.02.1980", "   ORVA številka  : 123456789",
                            "   Številka izvoda kartice : 02", "   Izdajatelj : ORVA CA",
                            "   Velja od : 01.06.2023", "   Velja do : 23.06.2024", "",
                            "   Digitalno potrdilo poteče v 100 dneh."));
    EXPECT_THAT(report.QualifiedLines, IsEmpty());
    EXPECT_TRUE(report.ShowNDP);
    EXPECT_FALSE(report.ShowKDP);
    // The slot is reported by its position in the module's list, not by its ID: this token has ID
    // 3 and stands at position 0.
    EXPECT_EQ(report.EntrySlot, 0);
    EXPECT_EQ(Access.EntrySlot, 0);
    EXPECT_EQ(Access.QualifiedSlot, -1);
    EXPECT_THAT(report.StatusTexts, ElementsAre("Vstavi profesionalno kartico!", ""));
    EXPECT_THAT(report.Warnings, IsEmpty());
    EXPECT_TRUE(report.RefreshPinStatus);
    EXPECT_FALSE(report.Error.has_value());
    EXPECT_FALSE(Access.TokenSession.has_value()) << "the report leaves no session open";
}

TEST_F(ReportTest, QualifiedVariantUsesItsOwnLabelsAndHolderOrderFollowsTheCertificate) {
    CertificateSpec spec = Spec(kNow + days{100});
    // The birth date stands first here and the first name last, so a report that used a fixed
    // order would fail. The whole OID has to match: .1.1.10 begins like .1.1.1, and the last entry
    // both begins with the arc and ends in .1.1.6, yet neither may give a line.
    spec.Extensions = {HolderExtension(kArc, ".1.1.9", "01.02.1980"),
                       HolderExtension(kArc, ".1.1.3", "Novak"),
                       {"2.5.29.19", {0x30, 0x00}},
                       HolderExtension(kArc, ".1.1.6", "Ana"),
                       // Not holder attributes: a longer tail, and the tail under another arc.
                       HolderExtension(kArc, ".1.1.10", "X"),
                       HolderExtension("1.3.6.1.4.1.99999", ".1.1.6", "Y"),
                       HolderExtension(kArc + ".9", ".1.1.6", "Z")};
    Fake->Slots = {TokenSlot(1, "HPC-Qualified")};
    Fake->Slots[0].Objects = {CertObject(spec)};
    const CertificateReport report = Run();
    ASSERT_GE(report.QualifiedLines.size(), 9u);
    EXPECT_THAT(CertificateLines(report.QualifiedLines),
                ElementsAre("Digitalno potrdilo : Ana Novak", "   Datum rojstva : 01.02.1980",
                            "   Priimek : Novak", "   Ime  : Ana", "   Izdajatelj : ORVA CA",
                            "   Velja od : 01.06.2023", "   Velja do : 23.06.2024", "",
                            "   Digitalno potrdilo poteče v 100 dneh."));
    EXPECT_TRUE(report.ShowKDP);
    EXPECT_FALSE(report.ShowNDP);
    EXPECT_EQ(Access.QualifiedSlot, 0);
}

struct IssuerCase {
    const char* name;
    std::vector<NameEntry> issuer;
    std::string line;
};

// ReportTest already derives from ::testing::Test, so the parameter is added through
// WithParamInterface. TestWithParam would bring in a second Test base.
class IssuerLineTest : public ReportTest, public ::testing::WithParamInterface<IssuerCase> {};

TEST_P(IssuerLineTest, CommonNameElseOrganisationAndCountry) {
    CertificateSpec spec = Spec(kNow + days{100});
    spec.Issuer = GetParam().issuer;
    Fake->Slots = {TokenSlot(1, "HPC-Entry")};
    Fake->Slots[0].Objects = {CertObject(spec)};
    const CertificateReport report = Run();
    ASSERT_EQ(report.EntryLines.size(), 11u);
    EXPECT_EQ(report.EntryLines[6], GetParam().line);
}

// A common name wins wherever it stands, and the last of several is taken. Without one,
// organisation and country are joined by ", " even when a part is missing, so an organisation
// alone gives "ORVA, ".
INSTANTIATE_TEST_SUITE_P(
    Issuers, IssuerLineTest,
    ::testing::Values(
        IssuerCase{"CommonName", {{"C", "SI"}, {"O", "ORVA"}, {"CN", "ORVA CA"}}, "   Izdajatelj : ORVA CA"},
        IssuerCase{"LastCommonName", {{"CN", "Old"}, {"CN", "New"}}, "   Izdajatelj : New"},
        IssuerCase{"NoCommonName", {{"O", "ORVA d.d."}, {"C", "SI"}}, "   Izdajatelj : ORVA d.d., SI"},
        IssuerCase{"OnlyOrganisation", {{"O", "ORVA"}}, "   Izdajatelj : ORVA, "},
        IssuerCase{"Nothing", {{"L", "Ljubljana"}}, "   Izdajatelj : , "}),
    [](const auto& p) { return std::string(p.param.name); });

struct ExpiryCase {
    const char* name;
    seconds fromNow; // NotAfter - now
    TokenVariant variant;
    std::string line;
    std::vector<std::string> warnings;
};

class ExpiryTest : public ReportTest, public ::testing::WithParamInterface<ExpiryCase> {};

TEST_P(ExpiryTest, DaysAreWholeTwentyFourHourPeriodsAndWarnUpToThirty) {
    const ExpiryCase& c = GetParam();
    Fake->Slots = {TokenSlot(1, c.variant == TokenVariant::Entry ? "HPC-Entry" : "HPC-Qualified")};
    Fake->Slots[0].Objects = {CertObject(Spec(kNow + c.fromNow))};
    const CertificateReport report = Run();
    const auto& memo = c.variant == TokenVariant::Entry ? report.EntryLines : report.QualifiedLines;
    ASSERT_FALSE(memo.empty());
    EXPECT_EQ(memo.back(), c.line);
    EXPECT_EQ(memo[memo.size() - 2], "");
    EXPECT_EQ(report.Warnings, c.warnings);
    EXPECT_TRUE(report.RefreshPinStatus);
}

const std::string kEntryWarning = "   POZOR : NAROČITE NOVO KARTICO!";
const std::string kQualifiedWarning = " POZOR : NAROČITE NOVO KARTICO!";
const std::string kExpiredBox = "   Digitalno potrdilo je potekelo!";

// Days are counted by cutting off the remainder: 30 days, 23 hours and 59 minutes give 30 and
// still warn, while exactly 31 days do not. Expiry begins at the moment of NotAfter itself: 0
// seconds left reads as expired 0 days ago, 1 second left as expiring in 0 days. A past of 40 days
// and 5 hours is cut to 40 in the same way.
INSTANTIATE_TEST_SUITE_P(Limits, ExpiryTest,
                         ::testing::Values(ExpiryCase{"TwelveHours",
                                                      hours{12},
                                                      TokenVariant::Entry,
                                                      "   Digitalno potrdilo poteče v 0 dneh.",
                                                      {kEntryWarning}},
                                           ExpiryCase{"OneSecond",
                                                      seconds{1},
                                                      TokenVariant::Qualified,
                                                      "   Digitalno potrdilo poteče v 0 dneh.",
                                                      {kQualifiedWarning}},
                                           ExpiryCase{"ThirtyDaysAndHours",
                                                      days{30} + hours{11},
                                                      TokenVariant::Entry,
                                                      "   Digitalno potrdilo poteče v 30 dneh.",
                                                      {kEntryWarning}},
                                           ExpiryCase{"ThirtyDaysQualified",
                                                      days{30} + hours{23} + minutes{59},
                                                      TokenVariant::Qualified,
                                                      "   Digitalno potrdilo poteče v 30 dneh.",
                                                      {kQualifiedWarning}},
                                           ExpiryCase{"ThirtyOneDaysExactly",
                                                      days{31},
                                                      TokenVariant::Entry,
                                                      "   Digitalno potrdilo poteče v 31 dneh.",
                                                      {}},
                                           ExpiryCase{"ThirtyOneDaysAndHours",
                                                      days{31} + hours{7},
                                                      TokenVariant::Qualified,
                                                      "   Digitalno potrdilo poteče v 31 dneh.",
                                                      {}},
                                           ExpiryCase{"ExpiresNow",
                                                      seconds{0},
                                                      TokenVariant::Entry,
                                                      "   Digitalno potrdilo je poteklo pred 0 dnevi!",
                                                      {kExpiredBox}},
                                           ExpiryCase{"ExpiredFortyDaysAgo",
                                                      -(days{40} + hours{5}),
                                                      TokenVariant::Qualified,
                                                      "   Digitalno potrdilo je poteklo pred 40 dnevi!",
                                                      {kExpiredBox}}),
                         [](const auto& p) { return std::string(p.param.name); });

// The empty status comes with a certificate, so with none the prompt to insert a card remains the
// last text. The memo ends after the count, with no empty line behind it.
TEST_F(ReportTest, TokenWithoutCertificatesLeavesTheStatusTextStanding) {
    Fake->Slots = {TokenSlot(1, "HPC-Entry")};
    const CertificateReport report = Run();
    EXPECT_THAT(report.EntryLines, ElementsAre("Vrsta potrdila : HPC-Entry", "Verzija kartice : HPC v6",
                                               "Serijska številka : 0012345678", "Število potrdil : 0"));
    EXPECT_THAT(report.StatusTexts, ElementsAre("Vstavi profesionalno kartico!"));
    EXPECT_TRUE(report.RefreshPinStatus);
}

// Two tokens of one label are two cards: one card's tokens are reported, never both in one memo (with no
// reader to match, the module's first of each label).
TEST_F(ReportTest, OnlyOneTokenOfALabelIsReported) {
    Fake->Slots = {TokenSlot(1, "HPC-Entry"), TokenSlot(2, "HPC-Qualified"), TokenSlot(3, "HPC-Entry"),
                   TokenSlot(4, "hpc-entry"), TokenSlot(5, "HPC-Entry")};
    Fake->Slots[4].TokenInfoRv = CKR_TOKEN_NOT_PRESENT;
    Fake->Slots[0].SerialNumber = "A";
    Fake->Slots[2].SerialNumber = "B";
    Fake->Slots[0].Objects = {CertObject(Spec(kNow + days{40})), CertObject(Spec(kNow + days{50}))};
    const CertificateReport report = Run();
    EXPECT_EQ(report.EntrySlot, 0);
    EXPECT_EQ(Access.EntrySlot, 0);
    EXPECT_EQ(report.QualifiedSlot, 1);
    // Four token lines once, then seven for each of the two certificates, 18 together. Lines of a
    // second token would raise the count.
    ASSERT_EQ(report.EntryLines.size(), 4u + 2u * 7u);
    EXPECT_EQ(report.EntryLines[2], "Serijska številka : A");
    EXPECT_THAT(report.StatusTexts, ElementsAre("Vstavi profesionalno kartico!", "", ""));
}

TEST_F(ReportTest, NoSlotMeansEmptyMemosAndStillTheRefresh) {
    // Stale positions are put in first. With no slot to find, the run must set both back to -1, or
    // a later user of Access would take them for found tokens.
    Access.EntrySlot = 4;
    Access.QualifiedSlot = 5;
    const CertificateReport report = Run();
    EXPECT_THAT(report.EntryLines, IsEmpty());
    EXPECT_THAT(report.QualifiedLines, IsEmpty());
    EXPECT_FALSE(report.ShowNDP || report.ShowKDP);
    EXPECT_EQ(Access.EntrySlot, -1);
    EXPECT_EQ(Access.QualifiedSlot, -1);
    EXPECT_TRUE(report.RefreshPinStatus);
}

// The box and the status say in words which library is missing or broken, by the file name of the module
// as given (a path is not shown), and the status no longer asks for a card that is in the reader.
TEST_F(ReportTest, ModuleThatCannotStartEndsTheRunWithItsText) {
    struct Case {
        std::string module;
        std::string warning;
        std::string status;
    };
    // The test's own library, "libkalvo_no_exports.so" here, named as the platform builds it.
    const std::string noExports = ModuleFileName(KALVO_NO_EXPORTS_PATH);
    // The first two modules cannot be loaded, one given by name and one by path, and of the path
    // just gclib.dll may appear in the text. The third loads but lacks C_GetFunctionList, through
    // which a PKCS#11 module hands out its other functions, so its text asks for a reinstall and
    // names that function.
    const Case cases[] = {
        {"libkalvo-no-such-module.so",
         "Ne morem zagnati medprogramja! Knjižnice libkalvo-no-such-module.so ni mogoče najti ali naložiti. "
         "Namestite vmesno programsko opremo izdajatelja kartice, nato kartico izvlecite in jo vstavite "
         "znova.",
         "Vmesna programska oprema ni nameščena (manjka libkalvo-no-such-module.so)."},
        {"/no/such/folder/gclib.dll",
         "Ne morem zagnati medprogramja! Knjižnice gclib.dll ni mogoče najti ali naložiti. Namestite vmesno "
         "programsko opremo izdajatelja kartice, nato kartico izvlecite in jo vstavite znova.",
         "Vmesna programska oprema ni nameščena (manjka gclib.dll)."},
        {KALVO_NO_EXPORTS_PATH,
         "Ne morem zagnati medprogramja! Knjižnica " + noExports +
             " se ni pravilno zagnala. Vmesno programsko opremo izdajatelja kartice namestite znova, nato "
             "kartico izvlecite in jo vstavite znova. (C_GetFunctionList)",
         "Vmesne programske opreme ni mogoče zagnati (" + noExports + ")."},
    };
    for (const auto& c : cases) {
        const CertificateReport report = BuildCertificateReport(Access, c.module, kNow, kArc);
        EXPECT_THAT(report.Warnings, ElementsAre(c.warning));
        EXPECT_THAT(report.StatusTexts, ElementsAre("Vstavi profesionalno kartico!", c.status));
        // A module that cannot start is told through Warnings and the status, not through Error,
        // and no refresh of the PIN status is asked for.
        EXPECT_FALSE(report.RefreshPinStatus);
        EXPECT_FALSE(report.Error.has_value());
        EXPECT_FALSE(report.ShowNDP || report.ShowKDP);
    }
}

TEST_F(ReportTest, UnreadableCertificateEndsTheRunKeepingEarlierLines) {
    fakep11::Object unreadable = CertObject(Spec(kNow + days{90}));
    unreadable.ValueRv = CKR_FUNCTION_FAILED;
    Fake->Slots = {TokenSlot(1, "HPC-Qualified"), TokenSlot(2, "HPC-Entry"), TokenSlot(3, "HPC-Entry")};
    Fake->Slots[0].Objects = {CertObject(Spec(kNow + days{90}))};
    Fake->Slots[1].Objects = {unreadable};
    const CertificateReport report = Run();
    ASSERT_TRUE(report.Error.has_value());
    EXPECT_EQ(*report.Error, "PKCS#11 error CKR_FUNCTION_FAILED in function C_GetAttributeValue");
    EXPECT_EQ(report.QualifiedLines.size(), 11u);
    // The count line is written before the certificate is read, so it says 1 although no
    // certificate lines follow.
    EXPECT_THAT(report.EntryLines, ElementsAre("Vrsta potrdila : HPC-Entry", "Verzija kartice : HPC v6",
                                               "Serijska številka : 0012345678", "Število potrdil : 1"));
    EXPECT_EQ(report.EntrySlot, 1) << "the later HPC-Entry token is not reached";
    EXPECT_FALSE(report.RefreshPinStatus);
    EXPECT_TRUE(Access.TokenSession.has_value()) << "the session stays open until the next reopening";
    Access.ReopenTokenStorage(ModulePath());
    // Two tokens were opened, so two closes are expected: one for the first token and one for the
    // session left behind by the failure, closed by the reopening.
    EXPECT_EQ(Fake->CallsOf("C_CloseSession").size(), 2u);
}

// A window shows all of a report's warnings in one box, a line each, so each says which certificate it is
// about: the token's label and the subject's name, or the certificate's place when it has no name.
TEST_F(ReportTest, EachWarningNamesItsCertificate) {
    // Expired and without a common name, so its warning has to fall back on the certificate's
    // place.
    CertificateSpec unnamed = Spec(kNow - days{3});
    unnamed.Subject = {{"O", "ORVA"}};
    CertificateSpec other = Spec(kNow + days{5});
    other.Subject = {{"CN", "Bor Kos"}};
    Fake->Slots = {TokenSlot(1, "HPC-Qualified"), TokenSlot(2, "HPC-Entry")};
    // The first certificate, with 200 days left, gives no warning but still counts, which makes
    // the unnamed one "potrdilo 2" and not 1.
    Fake->Slots[0].Objects = {CertObject(Spec(kNow + days{200})), CertObject(unnamed)};
    Fake->Slots[1].Objects = {CertObject(Spec(kNow + days{10})), CertObject(other)};
    const CertificateReport report = Run();
    EXPECT_THAT(report.Warnings, ElementsAre(kExpiredBox, kEntryWarning, kEntryWarning));
    // The two lists run in parallel: the name at an index belongs to the warning at the same
    // index. Both entry warnings have the same text, so the name alone tells them apart.
    EXPECT_THAT(report.WarningCertificates,
                ElementsAre("HPC-Qualified, potrdilo 2", "HPC-Entry, Ana Novak", "HPC-Entry, Bor Kos"));

    // This warning concerns the module and no certificate, yet it gets an entry with an empty
    // name, which keeps both lists the same length.
    const CertificateReport failed = BuildCertificateReport(Access, "libkalvo-no-such-module.so", kNow, kArc);
    EXPECT_THAT(failed.WarningCertificates, ElementsAre(""));
}

TEST_F(ReportTest, ObserverHearsStatusAndWarningsAsTheyHappen) {
    Fake->Slots = {TokenSlot(1, "HPC-Entry")};
    Fake->Slots[0].Objects = {CertObject(Spec(kNow - days{2}))};
    // Both callbacks write into one list, so the order between statuses and warnings can be
    // checked, which the report's separate lists cannot show.
    std::vector<std::string> heard;
    ReportObserver observer;
    observer.StatusChanged = [&heard](const std::string& s) { heard.push_back("status:" + s); };
    observer.Warning = [&heard](const std::string& s) { heard.push_back("box:" + s); };
    BuildCertificateReport(Access, ModulePath(), kNow, kArc, observer);
    EXPECT_THAT(heard, ElementsAre("status:Vstavi profesionalno kartico!", "status:", "box:" + kExpiredBox));
}

} // namespace
} // namespace kalvo::testing
