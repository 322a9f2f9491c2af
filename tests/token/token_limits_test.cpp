// Module answers no real module gives: counts beyond the buffer, endless listings, huge lengths.
#include "certificate_report.h"
#include "fake_module_fixture.h"
#include "test_certificates.h"
#include "token_error.h"

#include <gmock/gmock.h>

namespace kalvo::testing {
namespace {

// One byte is enough where a test only counts certificates, because the listing reads class and
// type and leaves the value until Certificate() asks for it.
fakep11::Object Cert(const TBytes& der = {0x30}) {
    return {CKO_CERTIFICATE, sizeof(CK_ULONG), CKC_X_509, der};
}

// Certificate() rejects a value that does not parse, so the tests that read one through to the end
// need this instead of the one-byte default.
TBytes RealCertificate() {
    CertificateSpec spec;
    spec.NotBefore = Wall(2024, 1, 1);
    spec.NotAfter = Wall(2030, 1, 1);
    return MakeCertificate(spec);
}

class TokenLimitsTest : public FakeModuleTest {
protected:
    // Opens the storage on one "HPC-Entry" token holding these objects.
    void OpenWith(std::vector<fakep11::Object> objects) {
        // The objects are put in place before the opening, but the listing itself runs in
        // OpenTokenSession(). A test can therefore still script the search after this call.
        Fake->Slots = {TokenSlot(1, "HPC-Entry")};
        Fake->Slots[0].Objects = std::move(objects);
        Access.ReopenTokenStorage(ModulePath());
    }

    // The text of the TokenLimitError that f throws; "" when it throws nothing.
    template <typename F> static std::string LimitText(F&& f) {
        // Only TokenLimitError is turned into text. Another exception passes through and fails the
        // test, so "" really means that f ran to its end.
        try {
            f();
        } catch (const TokenLimitError& e) {
            return e.what();
        }
        return "";
    }
};

// The module holds two objects but claims 1000 handles for a batch of 16. Believing the count
// would mean reading past the handle array, so the first answer ends the search. It must still be
// finalised, or the session would keep an active search.
TEST_F(TokenLimitsTest, MoreHandlesThanTheBatchHoldsFailTheSessionAndEndTheSearch) {
    OpenWith({Cert(), Cert()});
    Fake->FindObjectsClaim = 1000;
    EXPECT_EQ(LimitText([this] { Access.OpenTokenSession(0, true); }),
              "PKCS#11 error 1000 handles for a batch of 16 in function C_FindObjects");
    EXPECT_EQ(Fake->CallsOf("C_FindObjects").size(), 1u);
    EXPECT_EQ(Fake->CallsOf("C_FindObjectsFinal").size(), 1u);
    EXPECT_TRUE(Fake->CallsOf("C_GetAttributeValue").empty()) << "no handle of a lying batch is used";
    EXPECT_EQ(Access.TokenStorage->CertificateCount(), 0);
}

TEST_F(TokenLimitsTest, AModuleThatNeverEndsItsListingIsStoppedPastTheObjectLimit) {
    OpenWith({Cert()});
    Fake->FindObjectsEndless = true;
    EXPECT_EQ(LimitText([this] { Access.OpenTokenSession(0, true); }),
              "PKCS#11 error more than 4096 objects in function C_FindObjects");
    // With a limit of 4096 and 16 handles a batch, 256 full batches reach the limit exactly, which
    // is allowed. The 257th goes past it and is the last call.
    EXPECT_EQ(Fake->CallsOf("C_FindObjects").size(), kMaxObjectsPerToken / 16 + 1);
    EXPECT_EQ(Fake->CallsOf("C_FindObjectsFinal").size(), 1u);
}

// The limit itself is still accepted: the 256th full batch brings the count to 4096, and the empty
// batch after it ends the search without an error.
TEST_F(TokenLimitsTest, ATokenWithExactlyTheObjectLimitIsListedWhole) {
    OpenWith(std::vector<fakep11::Object>(kMaxObjectsPerToken, Cert()));
    ASSERT_NO_THROW(Access.OpenTokenSession(0, true));
    EXPECT_EQ(Access.TokenStorage->CertificateCount(), static_cast<int>(kMaxObjectsPerToken));
}

// Other search failures leave an open session with the certificates found so far. A limit error
// goes up to the report instead, so that a misbehaving module is not shown as a card without
// certificates.
TEST_F(TokenLimitsTest, TheReportEndsWithTheLimitErrorInsteadOfAnEmptyToken) {
    Fake->Slots = {TokenSlot(1, "HPC-Entry")};
    Fake->FindObjectsEndless = true;
    const CertificateReport report = BuildCertificateReport(Access, ModulePath(), Wall(2025, 1, 1), "1.2.3");
    ASSERT_TRUE(report.Error.has_value());
    EXPECT_EQ(*report.Error, "PKCS#11 error more than 4096 objects in function C_FindObjects");
    EXPECT_FALSE(report.RefreshPinStatus);
}

// A value is read in two steps, a length query and then a fill, and a case can falsify either
// answer. A "%" in limitText stands for the true size of the certificate, which is known only once
// it has been made.
struct ValueCase {
    const char* name;
    CK_ULONG claimedLength; // the answer to the length query; 0: the value's own
    CK_ULONG claimedFilled; // the answer after filling; 0: the value's own
    const char* limitText;  // "" when the certificate is read
};

class CertificateValueTest : public TokenLimitsTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(CertificateValueTest, LengthsPastTheLimitOrTheBufferAreRefused) {
    const ValueCase& c = GetParam();
    fakep11::Object cert = Cert(RealCertificate());
    cert.ClaimedValueLength = c.claimedLength;
    cert.ClaimedFilledLength = c.claimedFilled;
    OpenWith({cert});
    // The false lengths do no harm yet, since no value is read during the listing. The certificate
    // is counted, and the refusal comes from Certificate(0).
    Access.OpenTokenSession(0, true);
    ASSERT_EQ(Access.TokenStorage->CertificateCount(), 1);
    const std::string text = LimitText([this] { Access.TokenStorage->Certificate(0); });
    std::string expected = c.limitText;
    if (expected.find("%") != std::string::npos) {
        const std::string size = std::to_string(cert.Value.size());
        expected.replace(expected.find("%"), 1, size);
    }
    EXPECT_EQ(text, expected);
    // When no limit is broken, the bytes must equal the original. That matters for a claim of
    // 65539: the buffer is made that large, but the result has to be cut to the length given by
    // the fill.
    if (expected.empty()) {
        EXPECT_EQ(Access.TokenStorage->Certificate(0).Value, cert.Value);
    }
}

// The limit is 65539 bytes, so 65540 is the first length refused and 65539 is still read.
// FilledPastTheBuffer gives a true length first and then claims 100000 bytes written, which must
// not be taken as the size of the data.
INSTANTIATE_TEST_SUITE_P(
    Lengths, CertificateValueTest,
    ::testing::Values(
        ValueCase{
            "OneGibibyteIsNotAllocated", CK_ULONG{1} << 30, 0,
            "PKCS#11 error certificate of 1073741824 bytes (limit 65539) in function C_GetAttributeValue"},
        ValueCase{"OneByteOverTheLimit", kMaxCertificateSize + 1, 0,
                  "PKCS#11 error certificate of 65540 bytes (limit 65539) in function C_GetAttributeValue"},
        ValueCase{"AtTheLimitTheTrueLengthIsKept", kMaxCertificateSize, 0, ""},
        ValueCase{"FilledPastTheBuffer", 0, 100000,
                  "PKCS#11 error 100000 bytes for a buffer of % in function C_GetAttributeValue"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(TokenLimitsTest, SlotCountsPastTheLimitOrTheListFailTheOpening) {
    Fake->Slots = {TokenSlot(1, "HPC-Entry"), TokenSlot(2, "HPC-Qualified")};
    // The top bit alone: its low 32 bits are zero where CK_ULONG has 64, and as an int it is negative where
    // it has 32.
    Fake->SlotCountClaim = CK_ULONG{1} << (8 * sizeof(CK_ULONG) - 1);
    EXPECT_EQ(LimitText([this] { Access.ReopenTokenStorage(ModulePath()); }),
              "PKCS#11 error more than 1024 slots in function C_GetSlotList");
    EXPECT_FALSE(Access.TokenStorage->Opened());

    // With the first claim cleared the count query gives the true 2, so the list has room for two.
    // The fill then claims 5, and using that count would read three entries past its end.
    Fake->SlotCountClaim = 0;
    Fake->SlotFillClaim = 5;
    EXPECT_EQ(LimitText([this] { Access.ReopenTokenStorage(ModulePath()); }),
              "PKCS#11 error 5 slots for a list of 2 in function C_GetSlotList");
    EXPECT_FALSE(Access.TokenStorage->Opened());
    EXPECT_EQ(Access.TokenStorage->SlotCount(), 0);
}

// One slot over the limit is enough. A failure while the module starts becomes a warning with
// advice and the technical text in brackets, whereas the object limit, met later in a session,
// goes to report.Error.
TEST_F(TokenLimitsTest, AModuleUnableToStartForTooManySlotsIsTheReportsStartWarning) {
    Fake->SlotCountClaim = kMaxSlots + 1;
    const CertificateReport report = BuildCertificateReport(Access, ModulePath(), Wall(2025, 1, 1), "1.2.3");
    ASSERT_EQ(report.Warnings.size(), 1u);
    EXPECT_EQ(
        report.Warnings[0],
        "Ne morem zagnati medprogramja! Knjižnica " + ModuleFileName(ModulePath()) +
            " se ni pravilno zagnala. Vmesno programsko opremo izdajatelja kartice namestite znova, nato "
            "kartico izvlecite in jo vstavite znova. (PKCS#11 error more than 1024 slots in function "
            "C_GetSlotList)");
    EXPECT_FALSE(report.RefreshPinStatus);
}

// The entry the module lacks is named for the helpdesk, after the code of a list that could not be had.
TEST_F(TokenLimitsTest, AModuleMissingAnEntryIsTheReportsStartWarning) {
    // A token is present, so ShowNDP staying false comes from the refused start and not from an
    // empty reader.
    Fake->Slots = {TokenSlot(1, "HPC-Entry")};
    Fake->MissingFunctions = {"C_GetAttributeValue"};
    const CertificateReport report = BuildCertificateReport(Access, ModulePath(), Wall(2025, 1, 1), "1.2.3");
    ASSERT_EQ(report.Warnings.size(), 1u);
    EXPECT_EQ(
        report.Warnings[0],
        "Ne morem zagnati medprogramja! Knjižnica " + ModuleFileName(ModulePath()) +
            " se ni pravilno zagnala. Vmesno programsko opremo izdajatelja kartice namestite znova, nato "
            "kartico izvlecite in jo vstavite znova. (C_GetFunctionList: C_GetAttributeValue)");
    EXPECT_FALSE(report.RefreshPinStatus);
    EXPECT_FALSE(report.ShowNDP);
}

} // namespace
} // namespace kalvo::testing
