// Certificate fields read with the platform's X.509 reader, TlvValueToStr, PIN buffers and report dates.
#include "certificate_report.h"
#include "secret_text.h"
#include "test_certificates.h"
#include "tlv_text.h"
#include "token_error.h"

#include <gtest/gtest.h>

namespace kalvo::testing {
namespace {

// The fields are checked by a round trip: MakeCertificate encodes the spec and
// ParseTokenCertificate reads it back. The subject has two common names, and the last, "Zadnji Č",
// is taken; an attribute that is absent gives an empty string, not an error.
TEST(CertificateFields, LastAttributeOfATypeWinsAndStringTypesAreDecoded) {
    CertificateSpec spec;
    spec.Subject = {{"CN", "First"}, {"O", "X"}, {"CN", "Zadnji Č"}};
    // A BMPString organisation with a non-ASCII letter, and no common name in the issuer.
    spec.Issuer = {{"O", "Zavod Šola", StringType::Bmp}, {"L", "Kranj", StringType::Printable}, {"C", "SI"}};
    // In X.509, years to 2049 are encoded as UTCTime with a two-digit year, so this date and the
    // next cover both encodings.
    spec.NotBefore = Wall(2023, 1, 2, 3, 4, 5);
    spec.NotAfter = Wall(2051, 12, 31, 23, 59, 59); // GeneralizedTime after 2049
    const TokenCertificate cert = ParseTokenCertificate(MakeCertificate(spec));
    EXPECT_EQ(cert.SubjectCommonName, "Zadnji Č");
    EXPECT_EQ(cert.IssuerCommonName, "");
    EXPECT_EQ(cert.IssuerOrganization, "Zavod Šola");
    EXPECT_EQ(cert.IssuerCountry, "SI");
    EXPECT_EQ(cert.NotBefore, Wall(2023, 1, 2, 3, 4, 5));
    EXPECT_EQ(cert.NotAfter, Wall(2051, 12, 31, 23, 59, 59));
    EXPECT_FALSE(cert.Value.empty());
}

TEST(CertificateFields, ExtensionsKeepCertificateOrderAndContentOctets) {
    CertificateSpec spec;
    spec.NotBefore = Wall(2024, 1, 1);
    spec.NotAfter = Wall(2025, 1, 1);
    // The middle extension is no holder attribute and the last holds a zero-length string; both
    // must be kept. The values here are what the extension's OCTET STRING contains, without its
    // own tag and length.
    spec.Extensions = {{"1.3.6.1.4.1.32473.1.1.3", {0x0C, 0x02, 'N', 'o'}},
                       {"2.5.29.19", {0x30, 0x00}},
                       {"1.3.6.1.4.1.32473.1.1.6", {0x0C, 0x00}}};
    const TokenCertificate cert = ParseTokenCertificate(MakeCertificate(spec));
    ASSERT_EQ(cert.Extensions.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(cert.Extensions[i].Oid, spec.Extensions[i].Oid);
        EXPECT_EQ(cert.Extensions[i].Value, spec.Extensions[i].Value);
    }
}

TEST(CertificateFields, MalformedDerIsRefused) {
    CertificateSpec spec;
    spec.NotBefore = Wall(2024, 1, 1);
    spec.NotAfter = Wall(2025, 1, 1);
    const TBytes good = MakeCertificate(spec);
    TBytes truncated(good.begin(), good.end() - 1);
    TBytes trailing = good;
    trailing.push_back(0);
    // An empty buffer, a tag without length, a header that promises 65535 bytes with none behind
    // it, a good certificate one byte short and one with a byte too many. The last shows that the
    // data must be used up exactly.
    for (const TBytes& bad : {TBytes{}, TBytes{0x30}, TBytes{0x30, 0x82, 0xFF, 0xFF}, truncated, trailing}) {
        try {
            ParseTokenCertificate(bad);
            ADD_FAILURE() << "accepted " << bad.size() << " bytes";
        } catch (const StorageError& e) {
            EXPECT_STREQ(e.what(), "Invalid X.509 certificate");
        }
    }
}

struct TlvCase {
    const char* name;
    TBytes value;
    std::string text;
};

class TlvValueToStrTest : public ::testing::TestWithParam<TlvCase> {};

// The tag is skipped, the second byte is taken as the count, and the text is the bytes after it,
// cut at the end of the value.
TEST_P(TlvValueToStrTest, TakesTheCountedBytesThatArePresent) {
    EXPECT_EQ(TlvValueToStr(GetParam().value), GetParam().text);
}

// 0x81 is not read as a long-form length but as a count of 129, so the four bytes present are
// taken: 0x03 and "ABC". Bytes are decoded as Windows-1250, and the five it leaves undefined each
// become U+FFFD, written EF BF BD in UTF-8. The literals are split because a hex escape would
// swallow the letters A to F that follow it.
INSTANTIATE_TEST_SUITE_P(
    Values, TlvValueToStrTest,
    ::testing::Values(TlvCase{"ShortForm", {0x0C, 0x03, 'A', 'B', 'C'}, "ABC"},
                      TlvCase{"TagIgnored", {0x13, 0x02, 'S', 'I'}, "SI"},
                      TlvCase{"ExtraBytesAfterCount", {0x0C, 0x01, 'A', 'B'}, "A"},
                      TlvCase{"ZeroLength", {0x0C, 0x00}, ""}, TlvCase{"Empty", {}, ""},
                      TlvCase{"TagOnly", {0x0C}, ""}, TlvCase{"CountBeyondEnd", {0x0C, 0x05, 'A', 'B'}, "AB"},
                      TlvCase{"LongFormTakenAsCount",
                              {0x0C, 0x81, 0x03, 'A', 'B', 'C'},
                              "\x03"
                              "ABC"},
                      TlvCase{"Windows1250Letters", {0x0C, 0x04, 0xC8, 0xE8, 0x8A, 0x9A}, "ČčŠš"},
                      TlvCase{"UndefinedByte",
                              {0x0C, 0x03, 'A', 0x81, 'B'},
                              "A\xEF\xBF\xBD"
                              "B"},
                      TlvCase{"EveryUndefinedByte",
                              {0x0C, 0x05, 0x81, 0x83, 0x88, 0x90, 0x98},
                              "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
                      TlvCase{"SignsBeside", {0x0C, 0x06, 0x80, 0x82, 0x84, 0x89, 0x99, 0x9F}, "€‚„‰™ź"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ReportDate, DayMonthYearWithDots) {
    EXPECT_EQ(DayMonthYear(Wall(2024, 3, 5, 23, 59, 59)), "05.03.2024");
    EXPECT_EQ(DayMonthYear(Wall(1999, 12, 31)), "31.12.1999");
}

TEST(SecretTextTest, MovingLeavesNoCopyInTheSource) {
    SecretText source("12345678");
    const char* before = source.View().data();
    SecretText target(std::move(source));
    EXPECT_EQ(target.View(), "12345678");
    EXPECT_TRUE(source.Empty());
    // The buffer itself changes hands: no second copy of the digits was made, in the source or anywhere.
    EXPECT_EQ(target.View().data(), before);
    SecretText assigned("99");
    assigned = std::move(target);
    EXPECT_EQ(assigned.View().data(), before);
    EXPECT_TRUE(target.Empty());
}

TEST(SecretTextTest, AppendKeepsCharactersAndClearWipes) {
    SecretText text;
    for (char c : std::string("987654")) {
        text.Append(c);
    }
    EXPECT_EQ(text.View(), "987654");
    // The pointer is taken before Clear() and read after it, so Clear() has to overwrite the
    // buffer in place and keep it allocated; freeing it would make these reads invalid.
    const char* data = text.View().data();
    text.Clear();
    EXPECT_TRUE(text.Empty());
    EXPECT_EQ(data[0], '\0');
    EXPECT_EQ(data[5], '\0');
}

// A typed line is appended a character at a time: the buffer must not move (a move leaves the old one behind)
// until far beyond any PIN, and past that the characters must all survive the growth.
TEST(SecretTextTest, AppendingKeepsOneBufferAndSurvivesGrowth) {
    SecretText text;
    text.Append('1');
    const char* first = text.View().data();
    std::string expected = "1";
    for (int i = 0; i < 100; ++i) {
        text.Append(static_cast<char>('0' + i % 10));
        expected += static_cast<char>('0' + i % 10);
    }
    // 101 characters are in the buffer at this point and its address must be unchanged. The 400
    // that follow may force a move, so after them the content is compared and not the address.
    EXPECT_EQ(text.View().data(), first);
    for (int i = 0; i < 400; ++i) {
        text.Append('7');
        expected += '7';
    }
    EXPECT_EQ(text.View(), expected);
}

} // namespace
} // namespace kalvo::testing
