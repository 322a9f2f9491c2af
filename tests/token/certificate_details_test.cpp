// The certificate details read with the platform's X.509 reader (OpenSSL, Crypt32 under Wine), their PEM and
// DER encodings, and the export through a temporary file.
#include "certificate_details.h"
#include "test_certificates.h"
#include "token_error.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <optional>
#include <random>
#include <sstream>

namespace kalvo::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// Builds certificates from a CertificateSpec, reads them back with ReadCertificateDetails, and
// checks the names, serial number, key usages, fingerprints and refusals of malformed DER. Further
// tests cover the PEM and DER encodings and the choice of format by file name. The export tests
// then write real files into a fresh folder and list that folder afterwards, so that a refusal or
// a replacement that leaves something behind is noticed. The specs mostly start from the fixed
// validity dates set here, which keeps the certificates reproducible from run to run.
CertificateSpec Dated(CertificateSpec spec = {}) {
    spec.NotBefore = Wall(2024, 3, 5, 12, 0, 0);
    spec.NotAfter = Wall(2027, 3, 5, 11, 59, 59);
    return spec;
}

TBytes ExtensionValue(std::initializer_list<std::uint8_t> bytes) {
    return TBytes(bytes);
}

// A DER SEQUENCE of OBJECT IDENTIFIERs as ExtKeyUsageSyntax writes them; each OID given by its encoding.
TBytes Purposes(const std::vector<TBytes>& oids) {
    TBytes content;
    for (const TBytes& oid : oids) {
        content.push_back(0x06);
        // A single length byte is DER's short form, valid up to 127. The longest list used here
        // holds five OIDs of 37 bytes in total plus 10 bytes of headers, 47 in all.
        content.push_back(static_cast<std::uint8_t>(oid.size()));
        content.insert(content.end(), oid.begin(), oid.end());
    }
    // Written after the loop because the header needs the finished content's length; the 127-byte
    // limit applies here too.
    TBytes sequence{0x30, static_cast<std::uint8_t>(content.size())};
    sequence.insert(sequence.end(), content.begin(), content.end());
    return sequence;
}

// These are the bare OID contents: Purposes() puts the tag and the length before each one.
const TBytes kClientAuth{0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x02};
const TBytes kEmailProtection{0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x04};
const TBytes kOcspSigning{0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x09};
const TBytes kSmartCardLogon{0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x14, 0x02, 0x02};
// The first byte packs the first two numbers as 40 * 1 + 2 = 42, which is 0x2A.
const TBytes kUnknownPurpose{0x2A, 0x03, 0x04}; // 1.2.3.4

TEST(CertificateDetails, NamesKeepEveryAttributeInOrderWithMultiValuedRdnsAndUtf8) {
    CertificateSpec spec = Dated();
    // A multi-valued RDN (CN + serialNumber-like unknown OID), BMP and UTF-8 text, and an attribute the table
    // does not name.
    spec.Subject = {{"C", "SI"},
                    {"O", "Zdravstveni dom Črnomelj", StringType::Bmp},
                    {"CN", "Žiga Šuštar"},
                    {"1.3.6.1.4.1.32473.9.1", "HP-00042", StringType::Utf8, true},
                    {"OU", "Ambulanta 汉"}};
    spec.Issuer = {{"CN", "ORVA Test CA"}, {"O", "ORVA d.d."}, {"C", "SI"}};
    const CertificateDetails d = ReadCertificateDetails(MakeCertificate(spec));
    // An assertion rather than an expectation: the loop below indexes Subject and must not run
    // past its end.
    ASSERT_EQ(d.Subject.size(), 5u);
    // Columns are OID, short name and value. For an attribute without a known short name the OID
    // stands in both of the first two columns.
    const std::vector<std::vector<std::string>> expected = {
        {"2.5.4.6", "C", "SI"},
        {"2.5.4.10", "O", "Zdravstveni dom Črnomelj"},
        {"2.5.4.3", "CN", "Žiga Šuštar"},
        {"1.3.6.1.4.1.32473.9.1", "1.3.6.1.4.1.32473.9.1", "HP-00042"},
        {"2.5.4.11", "OU", "Ambulanta 汉"},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(d.Subject[i].Oid, expected[i][0]) << i;
        EXPECT_EQ(d.Subject[i].ShortName, expected[i][1]) << i;
        EXPECT_EQ(d.Subject[i].Value, expected[i][2]) << i;
    }
    EXPECT_EQ(NameText(d.Issuer), "CN=ORVA Test CA, O=ORVA d.d., C=SI");
    EXPECT_EQ(d.NotBefore, Wall(2024, 3, 5, 12, 0, 0));
    EXPECT_EQ(d.NotAfter, Wall(2027, 3, 5, 11, 59, 59));
}

// The expected text has two upper-case hex digits for each octet, joined by colons. Going through
// a number type would lose the leading 00, and 20 octets are 160 bits, more than a built-in
// integer is sure to hold.
TEST(CertificateDetails, SerialNumberIsTheIntegerAsWrittenSignByteIncluded) {
    const struct {
        TBytes serial;
        std::string text;
    } cases[] = {
        {{0x01}, "01"},
        {{0x12, 0x67}, "12:67"},
        {{0x00, 0x80}, "00:80"}, // positive with the high bit set: the leading zero is part of the number
        {{0x00, 0xFF, 0x0A, 0xB0}, "00:FF:0A:B0"},
        {{0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01},
         "7F:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:01"}, // 20 octets, the RFC 5280 limit
    };
    for (const auto& c : cases) {
        CertificateSpec spec = Dated();
        spec.Serial = c.serial;
        EXPECT_EQ(ReadCertificateDetails(MakeCertificate(spec)).SerialNumber, c.text);
    }
}

// A BIT STRING holds its tag, its length, the count of unused bits at the end, then the bits from
// the highest down. In 03 02 05 A0 five bits are unused and A0 is 1010 0000, so bits 0 and 2 are
// set and give the first and third names. Bit 8 needs a second byte, as in 03 03 07 00 80.
TEST(CertificateDetails, KeyUsageBitsInBitOrder) {
    const struct {
        TBytes value; // the extnValue content: a BIT STRING
        std::vector<std::string> names;
    } cases[] = {
        {{0x03, 0x02, 0x07, 0x80}, {"digitalni podpis"}},
        {{0x03, 0x02, 0x06, 0x40}, {"nezatajljivost"}},
        {{0x03, 0x02, 0x05, 0xA0}, {"digitalni podpis", "šifriranje ključev"}},
        {{0x03, 0x02, 0x01, 0x06}, {"podpisovanje potrdil", "podpisovanje seznamov preklicanih potrdil"}},
        {{0x03, 0x02, 0x00, 0x19}, {"šifriranje podatkov", "dogovor o ključu", "samo šifriranje"}},
        {{0x03, 0x03, 0x07, 0x00, 0x80}, {"samo dešifriranje"}},
        {{0x03, 0x03, 0x07, 0xFF, 0x80},
         {"digitalni podpis", "nezatajljivost", "šifriranje ključev", "šifriranje podatkov",
          "dogovor o ključu", "podpisovanje potrdil", "podpisovanje seznamov preklicanih potrdil",
          "samo šifriranje", "samo dešifriranje"}},
    };
    for (const auto& c : cases) {
        CertificateSpec spec = Dated();
        spec.Extensions = {{"2.5.29.15", c.value}};
        // The message takes the first name, so a row with an empty list must not be added; the
        // certificate without the extension is checked after the loop.
        EXPECT_EQ(ReadCertificateDetails(MakeCertificate(spec)).KeyUsage, c.names) << c.names.front();
    }
    EXPECT_THAT(ReadCertificateDetails(MakeCertificate(Dated())).KeyUsage, IsEmpty());
}

// The unknown OID stands between known ones to show that the result keeps the certificate's order
// and leaves nothing out.
TEST(CertificateDetails, KnownPurposesInSlovenianOthersAsOid) {
    CertificateSpec spec = Dated();
    spec.Extensions = {{"2.5.29.37", Purposes({kClientAuth, kUnknownPurpose, kSmartCardLogon,
                                               kEmailProtection, kOcspSigning})}};
    EXPECT_THAT(ReadCertificateDetails(MakeCertificate(spec)).ExtendedKeyUsage,
                ElementsAre("overjanje odjemalca", "1.2.3.4", "prijava s pametno kartico", "zaščita e-pošte",
                            "OCSP podpisovanje"));
    EXPECT_THAT(ReadCertificateDetails(MakeCertificate(Dated())).ExtendedKeyUsage, IsEmpty());
}

TEST(CertificateDetails, FingerprintsAreThoseOpenSslPrints) {
    // `openssl x509 -inform der -noout -fingerprint -sha1` (and -sha256) of this very certificate; the
    // same values must come from Crypt32 on Windows.
    CertificateSpec spec = Dated();
    spec.Subject = {{"CN", "Ana Novak"}};
    const CertificateDetails d = ReadCertificateDetails(MakeCertificate(spec));
    // A fingerprint covers the whole encoding: changing Dated(), this subject or anything
    // MakeCertificate writes by default means computing both values anew. They are expected in
    // upper-case hex without the colons that openssl puts between bytes.
    EXPECT_EQ(d.Sha1, "2874EDA2FBE9AED717CB06F89BF115A1CBE50551");
    EXPECT_EQ(d.Sha256, "984F831FE13E68CC8231A6A6A8B0EA9B02A3C5DD0F1243FA5614D1BCF2C7A569");
}

TEST(CertificateDetails, DerIsKeptAndMalformedCertificatesAreRefused) {
    const TBytes good = MakeCertificate(Dated());
    EXPECT_EQ(ReadCertificateDetails(good).Der, good);
    // A parser may stop happily at the end of the certificate; this copy shows that leftover bytes
    // are refused as well.
    TBytes trailing = good;
    trailing.push_back(0);
    CertificateSpec badUsage = Dated();
    // The certificate around this extension is well formed, so the refusal has to come from
    // reading the key usage itself.
    badUsage.Extensions = {{"2.5.29.15", ExtensionValue({0x04, 0x01, 0x00})}}; // not a BIT STRING
    for (const TBytes& bad :
         {TBytes{}, TBytes(good.begin(), good.end() - 1), trailing, MakeCertificate(badUsage)}) {
        // The size in the message tells which of the four inputs got through.
        EXPECT_THROW(ReadCertificateDetails(bad), StorageError) << bad.size();
    }
}

TEST(CertificateEncoding, PemIsBase64In64ColumnLinesBetweenTheMarkers) {
    // Five bytes make one full group of three and a rest of two, hence eight characters ending in
    // a single padding sign.
    EXPECT_EQ(EncodeCertificate({0x30, 0x03, 0x02, 0x01, 0x05}, ExportFormat::Pem),
              "-----BEGIN CERTIFICATE-----\nMAMCAQU=\n-----END CERTIFICATE-----\n");
    // 48 bytes are exactly one full line, 49 begin a second one.
    for (const std::size_t size : {47u, 48u, 49u, 96u, 97u}) {
        const std::string pem = EncodeCertificate(TBytes(size, 0xA5), ExportFormat::Pem);
        std::istringstream lines(pem);
        std::vector<std::string> all;
        for (std::string line; std::getline(lines, line);) {
            all.push_back(line);
        }
        // Two markers and at least one line of data; front() and back() below need a non-empty
        // list.
        ASSERT_GE(all.size(), 3u);
        EXPECT_EQ(all.front(), "-----BEGIN CERTIFICATE-----");
        EXPECT_EQ(all.back(), "-----END CERTIFICATE-----");
        std::size_t characters = 0;
        for (std::size_t i = 1; i + 1 < all.size(); ++i) {
            EXPECT_LE(all[i].size(), 64u) << size;
            // The last data line sits at size() - 2, just before the end marker, and is the one
            // line allowed to be short.
            EXPECT_TRUE(i + 2 == all.size() || all[i].size() == 64u)
                << "short line before the last, " << size;
            characters += all[i].size();
        }
        // Base64 writes four characters for each started group of three bytes: 49 bytes make 17
        // groups and 68 characters, a line of 64 and one of 4.
        EXPECT_EQ(characters, 4 * ((size + 2) / 3)) << size;
    }
    const TBytes der = MakeCertificate(Dated());
    EXPECT_EQ(EncodeCertificate(der, ExportFormat::Der), std::string(der.begin(), der.end()));
}

TEST(CertificateEncoding, FormatFollowsTheExtensionInAnyLetterCase) {
    const struct {
        const char* name;
        std::optional<ExportFormat> format;
    } cases[] = {
        {"a.cer", ExportFormat::Der}, {"a.DER", ExportFormat::Der}, {"dir.x/a.Cer", ExportFormat::Der},
        {"a.pem", ExportFormat::Pem}, {"a.PEM", ExportFormat::Pem}, {"a.crt", std::nullopt},
        {"a.cer.txt", std::nullopt},  {"a", std::nullopt},          {".pem", std::nullopt},
    };
    // The last extension decides, so a.cer.txt has no format, and a dot in a folder's name does
    // not count. A name that is nothing but .pem has no extension, as std::filesystem sees it too.
    for (const auto& c : cases) {
        EXPECT_EQ(ExportFormatOf(c.name), c.format) << c.name;
    }
}

// A fresh folder under the system's temporary folder for each test.
class CertificateExport : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // The random number keeps tests that run at the same time, or remains of an earlier run,
        // out of each other's folder.
        Folder = fs::temp_directory_path() / ("kalvo-export-" + std::to_string(random()));
        fs::create_directories(Folder);
    }
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code does not throw when the folder cannot be removed, so
        // cleaning up does not fail the test.
        fs::remove_all(Folder, ignored);
    }

    std::string Read(const fs::path& file) const {
        // Binary mode, since text mode on Windows would turn line endings back and hide a
        // difference in the bytes written.
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Every name in the folder: a temporary file left behind shows here.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(Folder)) {
            names.push_back(entry.path().filename().string());
        }
        // A directory iterator gives names in no particular order, while ElementsAre compares
        // position by position.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Returns the refusal's message, or "no error" so that a missing refusal shows up as a plain
    // text mismatch. Another type of exception passes through and fails the test. Inside this
    // class the function hides the exception type of the same name, which is why the handler
    // spells out the namespace.
    std::string ExportError(const TBytes& der, const fs::path& file, bool overwrite) {
        try {
            ExportCertificate(der, file, overwrite);
        } catch (const kalvo::ExportError& e) {
            return e.what();
        }
        return "no error";
    }

    fs::path Folder;
    const TBytes Der = MakeCertificate(Dated());
};

TEST_F(CertificateExport, WritesTheEncodingTheExtensionChooses) {
    ExportCertificate(Der, Folder / "a.cer", false);
    ExportCertificate(Der, Folder / "a.pem", false);
    EXPECT_EQ(Read(Folder / "a.cer"), std::string(Der.begin(), Der.end()));
    EXPECT_EQ(Read(Folder / "a.pem"), EncodeCertificate(Der, ExportFormat::Pem));
    EXPECT_THAT(Names(), ElementsAre("a.cer", "a.pem"));
}

TEST_F(CertificateExport, AnExistingFileIsKeptUnlessOverwriteIsAsked) {
    const fs::path file = Folder / "a.cer";
    // The unnamed stream is destroyed at the end of this statement, so the file is written and
    // closed before the export meets it.
    std::ofstream(file) << "mine";
    EXPECT_EQ(ExportError(Der, file, false), "Datoteka že obstaja: " + file.string());
    EXPECT_EQ(Read(file), "mine");
    EXPECT_THAT(Names(), ElementsAre("a.cer"));
    ExportCertificate(Der, file, true);
    EXPECT_EQ(Read(file), std::string(Der.begin(), Der.end()));
    EXPECT_THAT(Names(), ElementsAre("a.cer"));
}

// A file system takes names of up to 255 bytes; the temporary name beside the target must not be longer
// than any of them, or the longest names could never be written.
TEST_F(CertificateExport, TheLongestNamesTheFolderTakesAreWritten) {
    // The four characters of .cer count too: at 255 the name has 251 letters. Anything that makes
    // the temporary name by adding eight characters to the target's name would already fail at
    // 248.
    for (std::size_t length = 248; length <= 255; ++length) {
        const std::string name = std::string(length - 4, 'a') + ".cer";
        SCOPED_TRACE(length);
        ASSERT_NO_THROW(ExportCertificate(Der, Folder / name, false));
        EXPECT_EQ(Read(Folder / name), std::string(Der.begin(), Der.end()));
        EXPECT_THAT(Names(), ElementsAre(name));
        ASSERT_NO_THROW(ExportCertificate(Der, Folder / name, true)) << "replacing it";
        EXPECT_THAT(Names(), ElementsAre(name));
        // Clears the folder for the next round, whose Names() check expects a single entry.
        fs::remove(Folder / name);
    }
}

TEST_F(CertificateExport, RefusalsWriteNothingAndLeaveNoTemporaryFile) {
    // A folder where the file should be: the rename itself fails, after the temporary file was written.
    fs::create_directory(Folder / "taken.cer");
    EXPECT_THAT(ExportError(Der, Folder / "taken.cer", true),
                ::testing::StartsWith("Potrdila ni mogoče zapisati"));
    // Without overwrite the folder counts as an existing file, so this refusal differs from the
    // one above for the same path.
    EXPECT_EQ(ExportError(Der, Folder / "taken.cer", false),
              "Datoteka že obstaja: " + (Folder / "taken.cer").string());
    EXPECT_EQ(ExportError(Der, Folder / "a.crt", false),
              "Potrdilo se shrani le v datoteko s končnico .cer, .der ali .pem: a.crt");
    // The missing parent folder is reported, not created; the final Names() check would show it
    // otherwise.
    EXPECT_EQ(ExportError(Der, Folder / "missing" / "a.cer", false),
              "Mapa ne obstaja: " + (Folder / "missing").string());
    EXPECT_THAT(ExportError(Der, Folder / "a\x01.cer", false),
                ::testing::StartsWith("Neveljavno ime datoteke: "));
    // Two of these names end in .cer, so the extension alone would let them pass; on Windows a
    // colon addresses a stream inside a.cer. The name .. has no extension, yet the message
    // expected is the one about the name, so that check has to come first.
    for (const char* name : {"..", "a\x7F.cer", "a.cer:stream.cer"}) {
        EXPECT_THAT(ExportError(Der, Folder / name, false),
                    ::testing::StartsWith("Neveljavno ime datoteke: "))
            << name;
    }
    EXPECT_THAT(Names(), ElementsAre("taken.cer"));
}

} // namespace
} // namespace kalvo::testing
