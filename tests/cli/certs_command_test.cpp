// kalvo-cli certs as a program over SoftHSM2 tokens with certificates a test CA signed (no PC/SC service
// needed): the listing, the issuer check in a user store under a temporary HOME, --export and --json.
#include "cli_test_support.h"
#include "hex.h"
#include "nss_trust_store.h"
#include "signed_certificates.h"
#include "softhsm_tokens.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <sys/wait.h>

namespace kalvo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// What one run of the command leaves behind. The status stays -1 unless the shell that ran it
// exited normally, so such an end can't match any of the exit codes the tests expect.
struct CliRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Digest of the DER bytes as hex, to compare with what the command prints. The buffer fits the
// largest digest OpenSSL has, so the length EVP_Digest reports cuts it to the 32 bytes of SHA-256.
std::string Sha256(const TBytes& der) {
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(der.data(), der.size(), hash, &length, EVP_sha256(), nullptr);
    return BytesToHex(TBytes(hash, hash + length));
}

// HPC-Entry holds a certificate of the "Entry" CA, HPC-Qualified one of the "Qualified" CA; the user's store
// is under a HOME of the test's own, so each test decides which CA it trusts.
class CertsCommand : public ::testing::Test {
protected:
    // Tokens and CAs are made once and shared by the tests here, which only read them; what a test
    // changes lives under root_. Each token must exist before its import, and the import takes the
    // PIN given last to InitToken: kPin for HPC-Entry, kSpin for HPC-Qualified. Both certificates
    // name the same subject, so only the token, the issuer and the hash tell them apart.
    static void SetUpTestSuite() {
        tokens_ = new SoftHsmDir();
        entryCa_ = new SigningCa("ORVA Test Entry CA");
        qualifiedCa_ = new SigningCa("ORVA Test Qualified CA");
        entry_ = entryCa_->Issue("Ana Novak");
        qualified_ = qualifiedCa_->Issue("Ana Novak");
        tokens_->InitToken("HPC-Entry", kPuk, kPin);
        tokens_->InitToken("HPC-Qualified", kTpin, kSpin);
        tokens_->ImportCertificate("HPC-Entry", kPin, entry_, "01", "Entry");
        tokens_->ImportCertificate("HPC-Qualified", kSpin, qualified_, "02", "Qualified");
    }
    static void TearDownTestSuite() {
        delete tokens_;
        delete entryCa_;
        delete qualifiedCa_;
    }
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kalvo-certs-XXXXXX").string();
        // mkdtemp replaces the six X in place, so pattern holds the real folder name only after
        // this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // The exports get a folder of their own, so that OutNames sees neither the store under
        // home nor the stderr file, which lies directly in root_.
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "out");
    }
    void TearDown() override { fs::remove_all(root_); }

    // No PC/SC service: the module's own tokens are the card, whatever cards another test has put into the
    // machine's readers meanwhile.
    inline static const std::string kNoPCSCLibrary = ::testing::TempDir() + "no-pcsc-library";

    // Runs kalvo-cli certs on these tokens (the suite's by default) with HOME at home (the test's "home").
    CliRun Certs(const std::string& arguments, const SoftHsmDir* tokens = nullptr, fs::path home = {}) const {
        // popen hands back standard output alone, so standard error goes through a file.
        const fs::path err = root_ / "stderr";
        if (home.empty()) {
            home = root_ / "home";
        }
        // The assignments in front of the program hold for that one process and leave the test's
        // own environment as it was. The arguments are pasted in unquoted, so that one string can
        // carry several options; a caller must therefore quote any path in it. They also come
        // last, after the module and the library.
        const std::string command = "SOFTHSM2_CONF='" + (tokens != nullptr ? tokens : tokens_)->ConfigFile() +
                                    "' HOME='" + home.string() + "' " KALVO_CLI_PATH " certs --module " +
                                    kSoftHsmModule + " --pcsc-library " + kNoPCSCLibrary + " " + arguments +
                                    " 2>'" + err.string() + "'";
        CliRun run;
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[4096];
        // Reads to the end of the output before waiting: a child with more to write than the pipe
        // holds would otherwise block and never exit. The count goes along with the buffer, since
        // fread adds no terminator.
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            run.out.append(buffer, n);
        }
        // pclose waits for the end and returns a wait status, not the exit code: on Linux an exit
        // with 7 arrives as 1792 (7 * 256), from which WEXITSTATUS takes the 7. The error file is
        // read only after this, when its writer is done.
        const int status = pclose(pipe);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.err = ReadText(err);
        return run;
    }

    // Puts the CA into the store that kalvo-cli finds under the default HOME of Certs. Call it
    // before Certs; the store object is gone when this returns, so the command doesn't share the
    // database with it.
    void Trust(const SigningCa& ca) const {
        truststore::NssTrustStore store((root_ / "home" / ".pki" / "nssdb").string());
        store.Open();
        store.Import(ca.Der());
    }

    std::vector<std::string> OutNames() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(root_ / "out")) {
            names.push_back(entry.path().filename().string());
        }
        // The directory iterator gives no fixed order, so the names are sorted to be comparable
        // with a literal list.
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root_;
    static inline SoftHsmDir* tokens_ = nullptr;
    static inline SigningCa* entryCa_ = nullptr;
    static inline SigningCa* qualifiedCa_ = nullptr;
    // The DER bytes as issued, which the listed hashes and the exported files are held against.
    static inline TBytes entry_;
    static inline TBytes qualified_;
};

TEST_F(CertsCommand, ListsBothTokensCertificatesWithTheirFieldsAndIssuers) {
    const CliRun run = Certs("");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // rfind from position 0 can match only at the start, so 0 means that the output begins with
    // this text and nothing is printed before it.
    EXPECT_EQ(
        run.out.rfind("HPC-Entry: število potrdil 1\n\nPotrdilo HPC-Entry 1\n   Imetnik : CN=Ana Novak\n"
                      "   Izdajatelj : CN=ORVA Test Entry CA, O=ORVA d.d., C=SI\n",
                      0),
        0u)
        << run.out;
    // Numbering starts again at 1 for each token, which is why both certificates are number 1.
    EXPECT_THAT(run.out, HasSubstr("\nHPC-Qualified: število potrdil 1\n\nPotrdilo HPC-Qualified 1\n"));
    EXPECT_THAT(run.out, HasSubstr("   Uporaba ključa : digitalni podpis, nezatajljivost\n"
                                   "   Razširjena uporaba ključa : overjanje odjemalca, zaščita e-pošte\n"));
    EXPECT_THAT(run.out, HasSubstr("   SHA-256 : " + Sha256(entry_) + "\n"));
    EXPECT_THAT(run.out, HasSubstr("   SHA-256 : " + Sha256(qualified_) + "\n"));
    // A fresh user store holds neither issuer; it is made on the way, as Mirtan makes it.
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("zaupanja vreden")));
    EXPECT_THAT(run.out, HasSubstr("   Izdajatelj v shrambi zaupanja : ni nameščen\n"));
    EXPECT_TRUE(fs::exists(root_ / "home" / ".pki" / "nssdb" / "cert9.db"));
}

TEST_F(CertsCommand, TheIssuerCheckFollowsTheUsersStore) {
    // Only one of the two issuers is trusted, so a check that ignored the issuer would give both
    // tokens the same answer and fail here.
    Trust(*entryCa_);
    const CliRun run = Certs("--json");
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j["tokens"][0]["certificates"][0]["issuerTrust"], "trusted");
    EXPECT_EQ(j["tokens"][0]["certificates"][0]["issuerTrustText"], "zaupanja vreden");
    EXPECT_EQ(j["tokens"][1]["certificates"][0]["issuerTrust"], "notInstalled");
    EXPECT_EQ(j["tokens"][0]["certificates"][0]["storesLackingIssuer"], nlohmann::json::array());
    // Braces around a single string make a JSON array of one element, not a string. There is no
    // Firefox profile in this HOME, so the shared store is the only one named.
    EXPECT_EQ(j["tokens"][1]["certificates"][0]["storesLackingIssuer"],
              (nlohmann::json{"Chromium in drugi programi (~/.pki/nssdb)"}));
    EXPECT_EQ(j["tokens"][1]["certificates"][0]["unreadableStores"], nlohmann::json::array());
}

// Firefox reads its profile's own store, not ~/.pki/nssdb: an issuer trusted there alone is still missing for
// Firefox, and the listing says so until the profile's store holds it too.
TEST_F(CertsCommand, NamesTheProgramsWhoseStoresLackTheIssuer) {
    Trust(*entryCa_);
    const fs::path profile = root_ / "home" / ".mozilla" / "firefox" / "p.default-esr";
    fs::create_directories(profile);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the command runs. IsRelative=1 makes Path count from the folder of profiles.ini, which leads
    // to the profile made above.
    std::ofstream(root_ / "home" / ".mozilla" / "firefox" / "profiles.ini")
        << "[Profile0]\nName=default-esr\nIsRelative=1\nPath=p.default-esr\n";

    CliRun run = Certs("");
    ASSERT_EQ(run.status, 0) << run.err;
    // The Entry issuer is in the shared store already, yet the result is "ni nameščen": one store
    // without it is enough. The Qualified issuer, expected next, is in neither store, so both are
    // named.
    EXPECT_THAT(run.out, HasSubstr("   Izdajatelj v shrambi zaupanja : ni nameščen\n"
                                   "   Shrambe brez izdajatelja : Firefox (profil default-esr)\n"));
    EXPECT_THAT(run.out, HasSubstr("   Shrambe brez izdajatelja : Chromium in drugi programi (~/.pki/nssdb), "
                                   "Firefox (profil default-esr)\n"));
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("zaupanja vreden")));
    // The check reads the profile; it never makes the database Firefox makes on its first start.
    EXPECT_FALSE(fs::exists(profile / "cert9.db"));

    {
        // The block ends the store's life before the next run opens the same profile.
        truststore::NssTrustStore store(profile.string());
        store.Open();
        store.Import(entryCa_->Der());
    }
    run = Certs("--json");
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j["tokens"][0]["certificates"][0]["issuerTrust"], "trusted");
    EXPECT_EQ(j["tokens"][0]["certificates"][0]["storesLackingIssuer"], nlohmann::json::array());
    EXPECT_EQ(j["tokens"][1]["certificates"][0]["storesLackingIssuer"],
              (nlohmann::json{"Chromium in drugi programi (~/.pki/nssdb)", "Firefox (profil default-esr)"}));
}

TEST_F(CertsCommand, NoStoreMeansCannotTellNotAFailure) {
    // A path below a regular file can't be created by any user, root included, whereas a folder
    // without write permission would not stop root.
    std::ofstream(root_ / "file") << "HOME is a file: no store can be made under it";
    const CliRun run = Certs("", nullptr, root_ / "file");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("   Izdajatelj v shrambi zaupanja : ni mogoče ugotoviti\n"));
    EXPECT_THAT(run.out, ::testing::Not(HasSubstr("ni nameščen")));
}

TEST_F(CertsCommand, JsonHoldsEveryFieldAsValidUtf8) {
    const CliRun run = Certs("--json");
    ASSERT_EQ(run.status, 0) << run.err;
    const nlohmann::json j = nlohmann::json::parse(run.out); // throws on anything that is not JSON
    EXPECT_EQ(j["ok"], true);
    ASSERT_EQ(j["tokens"].size(), 2u);
    EXPECT_EQ(j["tokens"][0]["label"], "HPC-Entry");
    EXPECT_EQ(j["tokens"][1]["label"], "HPC-Qualified");
    const nlohmann::json& c = j["tokens"][0]["certificates"][0];
    EXPECT_EQ(c["number"], 1);
    EXPECT_EQ(c["subjectText"], "CN=Ana Novak");
    // Pairs in braces make an object, while the plain strings in the key usage lists below make
    // arrays.
    EXPECT_EQ(c["issuer"][0],
              (nlohmann::json{{"oid", "2.5.4.3"}, {"name", "CN"}, {"value", "ORVA Test Entry CA"}}));
    EXPECT_EQ(c["keyUsage"], (nlohmann::json{"digitalni podpis", "nezatajljivost"}));
    EXPECT_EQ(c["extendedKeyUsage"], (nlohmann::json{"overjanje odjemalca", "zaščita e-pošte"}));
    EXPECT_EQ(c["sha256"], Sha256(entry_));
    EXPECT_EQ(c["issuerTrust"], "notInstalled");
    EXPECT_EQ(c["issuerTrustText"], "ni nameščen");
    // The expression must match the whole value, as in 2030-01-31T08:05:09, so a zone suffix or
    // fractions of a second would fail.
    EXPECT_THAT(c["notBefore"].get<std::string>(),
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}"));
    EXPECT_FALSE(c.contains("exportedTo"));
}

TEST_F(CertsCommand, ExportWritesEachAsTokenAndNumberAndNeverOverwrites) {
    const fs::path out = root_ / "out";
    const CliRun first = Certs("--export '" + out.string() + "'");
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(ReadText(out / "HPC-Entry-1.cer"), std::string(entry_.begin(), entry_.end()));
    EXPECT_EQ(ReadText(out / "HPC-Qualified-1.cer"), std::string(qualified_.begin(), qualified_.end()));
    EXPECT_THAT(first.out, HasSubstr("   Shranjeno v : " + (out / "HPC-Entry-1.cer").string() + "\n"));

    // One file taken by the user: it stays, the other is written, and the status says a file was refused.
    fs::remove(out / "HPC-Qualified-1.cer");
    // Opening the stream truncates the exported certificate, so the file now differs from what an
    // export would write and an overwrite would show.
    std::ofstream(out / "HPC-Entry-1.cer") << "mine";
    const CliRun second = Certs("--export '" + out.string() + "' --json");
    EXPECT_EQ(second.status, 7) << second.err;
    EXPECT_EQ(second.err,
              "kalvo-cli certs: Datoteka že obstaja: " + (out / "HPC-Entry-1.cer").string() + "\n");
    EXPECT_EQ(ReadText(out / "HPC-Entry-1.cer"), "mine");
    EXPECT_EQ(ReadText(out / "HPC-Qualified-1.cer"), std::string(qualified_.begin(), qualified_.end()));
    // The exact list also proves that the refused export left no file under another name.
    EXPECT_EQ(OutNames(), (std::vector<std::string>{"HPC-Entry-1.cer", "HPC-Qualified-1.cer"}));
    const nlohmann::json j = nlohmann::json::parse(second.out);
    // One refused file makes the whole result false, although the second token's certificate was
    // written; the entries tell which is which.
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["tokens"][0]["certificates"][0]["exportError"],
              "Datoteka že obstaja: " + (out / "HPC-Entry-1.cer").string());
    EXPECT_EQ(j["tokens"][1]["certificates"][0]["exportedTo"], (out / "HPC-Qualified-1.cer").string());
}

TEST_F(CertsCommand, AnExportFolderThatDoesNotExistEndsBeforeTheCard) {
    const CliRun run = Certs("--export '" + (root_ / "missing").string() + "'");
    EXPECT_EQ(run.status, 1);
    // Empty output shows that no listing was begun, and the last check that the folder isn't made
    // on the user's behalf.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "kalvo-cli certs: Mapa ne obstaja: " + (root_ / "missing").string() + "\n");
    EXPECT_FALSE(fs::exists(root_ / "missing"));
}

TEST_F(CertsCommand, WithoutATokenOfTheCardSaysInsertTheCard) {
    // SoftHSM adds a slot with an uninitialised token, which counts as a token too.
    const SoftHsmDir other;
    other.InitToken("Other", kPuk, kPin);
    const CliRun text = Certs("", &other);
    EXPECT_EQ(text.status, 5);
    EXPECT_EQ(text.out, "Vstavi profesionalno kartico!\n");
    EXPECT_EQ(
        text.err,
        "kalvo-cli certs: no token labelled \"HPC-Entry\" or \"HPC-Qualified\" (2 slots, 2 with a token)\n");
    // The JSON form carries the same sentence as its reason and keeps the same exit status, so a
    // script can rely on either.
    const CliRun json = Certs("--json", &other);
    EXPECT_EQ(json.status, 5);
    EXPECT_EQ(nlohmann::json::parse(json.out),
              (nlohmann::json{{"ok", false}, {"reason", "Vstavi profesionalno kartico!"}}));
}

TEST_F(CertsCommand, WrongUsageIsStatusTwo) {
    EXPECT_EQ(Certs("extra").status, 2);
    // As the arguments end the command line, nothing follows --export that could be taken for its
    // folder.
    EXPECT_EQ(Certs("--export").status, 2);
}

} // namespace
} // namespace kalvo::testing
