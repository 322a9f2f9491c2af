// The certificates of SoftHSM2 tokens made for the test, read in detail and exported: the bytes written are
// the token's CKA_VALUE, and the fingerprints are OpenSSL's.
#include "certificate_details.h"
#include "certificate_report.h"
#include "hex.h"
#include "signed_certificates.h"
#include "softhsm_tokens.h"
#include "token_error.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace kalvo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Reads certificates from real SoftHSM2 tokens and compares them with what pkcs11-tool and OpenSSL
// make of the same data, so the expected bytes and fingerprints come from outside the code under
// test. The suite setup makes the tokens once and keeps them in static members, while a test gets
// its own TokenAccess and export folder. Read() builds the report first, because
// ReadTokenCertificates works with the storage and slots the report leaves in that object.
// SOFTHSM2_CONF must name the suite's configuration before either reader runs.
TBytes ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(in), {});
}

// What OpenSSL's own reader makes of a DER or PEM file: the DER it re-encodes.
TBytes OpenSslDer(const fs::path& file, bool pem) {
    const TBytes bytes = ReadFile(file);
    X509* x509 = nullptr;
    if (pem) {
        BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
        x509 = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
    } else {
        // d2i_X509 moves the pointer it is given past the parsed bytes, so it works on a cursor of
        // its own.
        const unsigned char* cursor = bytes.data();
        x509 = d2i_X509(nullptr, &cursor, static_cast<long>(bytes.size()));
    }
    if (x509 == nullptr) {
        // An unreadable file gives an empty result instead of failing here, which lets the
        // caller's comparison report it with the certificate's id.
        return {};
    }
    // Because der starts as null, i2d_X509 allocates the buffer itself; it has to be released with
    // OPENSSL_free, after the copy into out.
    unsigned char* der = nullptr;
    const int length = i2d_X509(x509, &der);
    TBytes out(der, der + length);
    OPENSSL_free(der);
    X509_free(x509);
    return out;
}

// Parses the DER again and hashes the whole certificate. X509_digest sets the length, 20 bytes for
// SHA-1 and 32 for SHA-256, and just that part of the buffer is turned into hex.
std::string OpenSslFingerprint(const TBytes& der, const EVP_MD* digest) {
    const unsigned char* cursor = der.data();
    X509* x509 = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(x509, digest, hash, &length);
    X509_free(x509);
    return BytesToHex(TBytes(hash, hash + length));
}

// Two tokens: HPC-Entry with a certificate signed by a real CA and a hand-written one whose serial needs a
// sign byte, HPC-Qualified with one. Made once for the suite, in a token folder of its own.
class TokenCertificatesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* conf = std::getenv("SOFTHSM2_CONF");
        // The value is copied at once, since the pointer from getenv may not survive a later
        // setenv.
        savedConf_ = conf != nullptr ? conf : "";
        dir_ = new SoftHsmDir();
        ca_ = new SigningCa("ORVA Test Issuing CA");
        CertificateSpec spec;
        spec.Subject = {{"CN", "Ana Novak"}, {"O", "Zdravstveni dom Črnomelj"}};
        // 0x9F has its high bit set, so a positive INTEGER needs the zero byte in front; the field
        // test expects it back as 00:9F:01.
        spec.Serial = {0x00, 0x9F, 0x01};
        spec.NotBefore = Wall(2024, 3, 5);
        spec.NotAfter = Wall(2029, 3, 5);
        spec.Extensions = {{"2.5.29.15", {0x03, 0x02, 0x06, 0xC0}}};
        entry_ = {ca_->Issue("Ana Novak"), MakeCertificate(spec)};
        qualified_ = ca_->Issue("Ana Novak (kvalificirano)");
        // The import below has to use the PIN given last here: kPin for the entry token, kSpin for
        // the qualified one.
        dir_->InitToken("HPC-Entry", kPuk, kPin);
        dir_->InitToken("HPC-Qualified", kTpin, kSpin);
        dir_->ImportCertificate("HPC-Entry", kPin, entry_[0], "01", "Entry 1");
        dir_->ImportCertificate("HPC-Entry", kPin, entry_[1], "02", "Entry 2");
        dir_->ImportCertificate("HPC-Qualified", kSpin, qualified_, "03", "Qualified");
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete ca_;
        setenv("SOFTHSM2_CONF", savedConf_.c_str(), 1);
    }
    void SetUp() override {
        // The variable belongs to the whole process, so it is set again for each test and does not
        // depend on what ran in between.
        setenv("SOFTHSM2_CONF", dir_->ConfigFile().c_str(), 1);
        // mkdtemp replaces the six X characters in place and creates the folder, so it needs a
        // writable string, and folder_ is taken from it afterwards.
        std::string pattern = (fs::temp_directory_path() / "kalvo-export-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::vector<TokenCertificates> Read() {
        const CertificateReport report =
            BuildCertificateReport(access_, kSoftHsmModule, LocalWallClockNow(), KALVO_ISSUER_OID_ARC);
        // The text after << is evaluated only when the expectation fails, that is, when Error
        // holds a value to dereference.
        EXPECT_FALSE(report.Error) << *report.Error;
        return ReadTokenCertificates(access_);
    }

    // The hand-written certificate of HPC-Entry (id 02), or with made false the signed one (id 01).
    static const CertificateDetails& Made(const std::vector<TokenCertificates>& tokens, bool made = true) {
        const std::vector<CertificateDetails>& entry = tokens.at(0).Certificates;
        // Compares the outcome of the search with the wish. If entry 0 is the hand-written
        // certificate, made true gives index 0 and made false index 1; if it is the signed one,
        // the two swap. This relies on the token holding exactly two certificates, and the result
        // refers into the caller's vector.
        const bool first = (entry.at(0).Der == entry_[1]) == made;
        return entry.at(first ? 0 : 1);
    }

    // The token's CKA_VALUE as pkcs11-tool reads it, past our own token layer.
    TBytes TokenValue(const std::string& label, const std::string& id) const {
        const fs::path file = folder_ / ("value-" + id + ".der");
        // The configuration is set within the command, so the tool opens this suite's token
        // folder.
        RunCommand("SOFTHSM2_CONF='" + dir_->ConfigFile() + "' pkcs11-tool --module " + kSoftHsmModule +
                   " --token-label '" + label + "' --read-object --type cert --id " + id + " -o '" +
                   file.string() + "' >/dev/null 2>&1");
        return ReadFile(file);
    }

    TokenAccess access_;
    fs::path folder_;
    static inline SoftHsmDir* dir_ = nullptr;
    static inline SigningCa* ca_ = nullptr;
    static inline std::vector<TBytes> entry_;
    static inline TBytes qualified_;
    static inline std::string savedConf_;
};

TEST_F(TokenCertificatesTest, BothTokensEntryFirstEachInTheTokensOrderSessionClosedAfter) {
    const std::vector<TokenCertificates> tokens = Read();
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].Label, "HPC-Entry");
    EXPECT_EQ(tokens[0].Variant, TokenVariant::Entry);
    EXPECT_EQ(tokens[0].Slot, access_.EntrySlot);
    EXPECT_EQ(tokens[1].Label, "HPC-Qualified");
    EXPECT_EQ(tokens[1].Variant, TokenVariant::Qualified);
    EXPECT_EQ(tokens[1].Slot, access_.QualifiedSlot);
    // SoftHSM lists a token's objects in an order of its own (its files' random names), not the import's.
    ASSERT_EQ(tokens[0].Certificates.size(), 2u);
    ASSERT_EQ(tokens[1].Certificates.size(), 1u);
    EXPECT_THAT(
        (std::vector<TBytes>{tokens[0].Certificates[0].Der, tokens[0].Certificates[1].Der}),
        ::testing::UnorderedElementsAre(TokenValue("HPC-Entry", "01"), TokenValue("HPC-Entry", "02")));
    EXPECT_EQ(tokens[1].Certificates[0].Der, TokenValue("HPC-Qualified", "03"));
    EXPECT_FALSE(access_.TokenSession);
    // The check above shows that the access object let go of its session; this one shows that the
    // storage counts none open, so a session dropped without being closed would be noticed.
    EXPECT_EQ(access_.TokenStorage->SessionCount(), 0);
}

TEST_F(TokenCertificatesTest, FieldsOfTheMadeCertificates) {
    const std::vector<TokenCertificates> tokens = Read();
    const CertificateDetails& made = Made(tokens);
    EXPECT_EQ(NameText(made.Subject), "CN=Ana Novak, O=Zdravstveni dom Črnomelj");
    EXPECT_EQ(made.SerialNumber, "00:9F:01");
    EXPECT_THAT(made.KeyUsage, ElementsAre("digitalni podpis", "nezatajljivost"));
    EXPECT_EQ(made.NotBefore, Wall(2024, 3, 5));
    // The trailing underscore is needed because signed is a C++ keyword.
    const CertificateDetails& signed_ = tokens.at(1).Certificates.at(0);
    EXPECT_EQ(NameText(signed_.Issuer), "CN=ORVA Test Issuing CA, O=ORVA d.d., C=SI");
    EXPECT_THAT(signed_.ExtendedKeyUsage, ElementsAre("overjanje odjemalca", "zaščita e-pošte"));
    for (const TokenCertificates& token : tokens) {
        for (const CertificateDetails& d : token.Certificates) {
            EXPECT_EQ(d.Sha1, OpenSslFingerprint(d.Der, EVP_sha1()));
            EXPECT_EQ(d.Sha256, OpenSslFingerprint(d.Der, EVP_sha256()));
        }
    }
}

TEST_F(TokenCertificatesTest, ExportedDerAndPemAreTheTokensBytes) {
    const std::vector<TokenCertificates> tokens = Read();
    // The table keeps references into tokens, which must stay alive and unchanged until the loop
    // ends.
    const struct {
        const char* label;
        const char* id;
        const CertificateDetails& details;
    } cases[] = {{"HPC-Entry", "01", Made(tokens, false)},
                 {"HPC-Entry", "02", Made(tokens)},
                 {"HPC-Qualified", "03", tokens.at(1).Certificates.at(0)}};
    for (const auto& c : cases) {
        const TBytes value = TokenValue(c.label, c.id);
        const fs::path der = folder_ / (std::string(c.id) + ".cer");
        const fs::path pem = folder_ / (std::string(c.id) + ".pem");
        // The extension picks the encoding. Overwrite can stay false because the folder is fresh
        // and the ids give different names.
        ExportCertificate(c.details.Der, der, false);
        ExportCertificate(c.details.Der, pem, false);
        // The .cer file is compared byte for byte and then parsed as well; the PEM file can match
        // the token's value only after decoding.
        EXPECT_EQ(ReadFile(der), value) << c.id;
        EXPECT_EQ(OpenSslDer(der, false), value) << c.id;
        EXPECT_EQ(OpenSslDer(pem, true), value) << c.id;
    }
}

TEST_F(TokenCertificatesTest, NeedsTheStorageTheReportOpened) {
    // A new TokenAccess has no storage yet. Asking for details before a report has to end in a
    // StorageError.
    TokenAccess fresh;
    EXPECT_THROW(ReadTokenCertificates(fresh), StorageError);
}

} // namespace
} // namespace kalvo::testing
