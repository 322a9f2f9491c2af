// The issuer check against NSS databases in temporary folders: CAs imported as Mirtan imports them, added by
// certutil with other trust, renewed under the same name, and stores that cannot open.
#include "case_name.h"
#include "issuer_check.h"
#include "nss_db.h"
#include "nss_trust_store.h"
#include "signed_certificates.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

namespace truststore {
namespace {

using kalvo::testing::SigningCa;
using testing::CaseName;
using testing::NssDb;
using testing::TestCertificate;

using testing::AsTestCertificate;
using testing::Bytes;

// One CA, a certificate it issued, and a CA of the same name with another key: what a renewal looks like.
struct Issuers {
    // Members initialise in declaration order, and Holder's initialiser calls Ca.Issue, so Ca must
    // stay declared above Holder.
    SigningCa Ca{"ORVA Test Issuing CA"};
    SigningCa Renewed{"ORVA Test Issuing CA"};
    Bytes Holder = Ca.Issue("Ana Novak");
};

// Built at the first call and shared by the tests of this process, so the keys are made once. It
// is handed out const because several tests compare the same Holder against different stores.
const Issuers& TheIssuers() {
    static const Issuers issuers;
    return issuers;
}

class IssuerCheckTest : public ::testing::Test {
protected:
    // Declared before db_, whose initialiser takes its path from root_. Destruction runs in
    // reverse, and QTemporaryDir then removes the folder with whatever database was made in it.
    QTemporaryDir root_;
    // Holds just the path: NssDb's constructor touches no disk. The database appears when a test
    // calls db_.Create() or opens an NssTrustStore on Directory().
    NssDb db_{root_.filePath(QStringLiteral("nssdb"))};
    std::string Directory() const { return db_.Directory().toStdString(); }
};

TEST_F(IssuerCheckTest, NotInstalledOnAFreshStoreTrustedOnceMirtanImportsTheIssuer) {
    const Issuers& i = TheIssuers();
    {
        // The block destroys this store before the second one opens the same folder, so the later
        // answer cannot come from a handle that is still open.
        NssTrustStore store(Directory());
        store.Open();
        // Open on a folder without a database succeeds and leaves an empty store, so the answer is
        // NotInstalled and not CannotTell.
        EXPECT_EQ(CheckIssuer(store, i.Holder), IssuerTrust::NotInstalled);
        store.Import(i.Ca.Der());
        EXPECT_EQ(CheckIssuer(store, i.Holder), IssuerTrust::Trusted);
    }
    // From the database itself, not from what this object remembers of the import.
    NssTrustStore reopened(Directory());
    reopened.Open();
    EXPECT_EQ(CheckIssuer(reopened, i.Holder), IssuerTrust::Trusted);
}

TEST_F(IssuerCheckTest, ACaOfTheSameNameWithAnotherKeyDidNotIssueIt) {
    const Issuers& i = TheIssuers();
    NssTrustStore store(Directory());
    store.Open();
    // Renewed carries the same name as the real issuer. A check that matched the issuer by name
    // alone would answer Trusted on the next line; NotInstalled shows that the signature is
    // checked against the key.
    store.Import(i.Renewed.Der());
    EXPECT_EQ(CheckIssuer(store, i.Holder), IssuerTrust::NotInstalled);
    // Both generations held: the one whose key verifies the signature answers.
    store.Import(i.Ca.Der());
    // Two certificates with one subject name are now in the store. The search must go on past the
    // one whose key does not fit, whichever of them it meets first.
    EXPECT_EQ(CheckIssuer(store, i.Holder), IssuerTrust::Trusted);
}

TEST_F(IssuerCheckTest, ACertificateIsNotItsOwnIssuerUnlessItIsSelfSignedAndTrusted) {
    const Issuers& i = TheIssuers();
    NssTrustStore store(Directory());
    store.Open();
    store.Import(i.Ca.Der());
    // Asked about the CA itself, the check finds that same certificate in the store as its issuer,
    // so a trusted self-signed CA answers Trusted.
    EXPECT_EQ(CheckIssuer(store, i.Ca.Der()), IssuerTrust::Trusted);
    // Renewed names an issuer that the store does hold by name, but the held key did not sign it,
    // and Renewed itself was not imported.
    EXPECT_EQ(CheckIssuer(store, i.Renewed.Der()), IssuerTrust::NotInstalled);
}

// The issuer held with other trust than Mirtan gives: only a CA trusted for TLS ("C" in the first field)
// counts, as for Contains.
struct TrustCase {
    const char* name;
    const char* trust;
    IssuerTrust answer;
};

// The fixture comes from IssuerCheckTest, which is a plain test class, so the parameter has to be
// mixed in through WithParamInterface to make GetParam available.
class IssuerTrustOfStore : public IssuerCheckTest, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(IssuerTrustOfStore, OnlyCaTrustCounts) {
    // Create comes first because Add runs certutil against an existing database. Either one throws
    // when certutil fails, so a bad setup cannot pass for a NotInstalled answer.
    db_.Create();
    // The issuer is in the database in every row and the trust letters alone differ. A
    // NotInstalled answer therefore comes from the trust, not from a missing certificate.
    db_.Add(QStringLiteral("issuer"), AsTestCertificate(TheIssuers().Ca.Der()),
            QString::fromLatin1(GetParam().trust));
    NssTrustStore store(Directory());
    store.Open();
    EXPECT_EQ(CheckIssuer(store, TheIssuers().Holder), GetParam().answer);
}

// The first comma-separated field decides. "CT,C,C" has C there and gives Trusted; ",C," has C in
// the second field and gives NotInstalled, as does the lower-case "c,,". Explicit distrust, "p,,",
// has no answer of its own and also reads as NotInstalled. Row names become part of the test name,
// so they keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Trusts, IssuerTrustOfStore,
                         ::testing::Values(TrustCase{"trusted_ca", "C,,", IssuerTrust::Trusted},
                                           TrustCase{"trusted_ca_everywhere", "CT,C,C", IssuerTrust::Trusted},
                                           TrustCase{"no_trust", ",,", IssuerTrust::NotInstalled},
                                           TrustCase{"valid_ca_only", "c,,", IssuerTrust::NotInstalled},
                                           TrustCase{"ca_for_email_only", ",C,", IssuerTrust::NotInstalled},
                                           TrustCase{"distrusted", "p,,", IssuerTrust::NotInstalled}),
                         CaseName<TrustCase>);

TEST_F(IssuerCheckTest, CannotTellWithoutAStoreOrACertificate) {
    // A regular file stands where a parent folder would be needed, so "file/nssdb" cannot be
    // created. Unlike a folder without write permission, this also fails for root.
    QFile blocker(root_.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    NssTrustStore blocked(root_.filePath(QStringLiteral("file/nssdb")).toStdString());
    EXPECT_THROW(blocked.Open(), StoreError);
    // A store whose Open threw can still be passed to CheckIssuer: the answer is CannotTell and no
    // exception reaches the caller.
    EXPECT_EQ(CheckIssuer(blocked, TheIssuers().Holder), IssuerTrust::CannotTell);

    NssTrustStore store(Directory());
    store.Open();
    // Well-formed DER, a SEQUENCE holding the INTEGER 5, but not a certificate. The store is open
    // here, so CannotTell comes from the input, as it does for the empty bytes below.
    EXPECT_EQ(CheckIssuer(store, Bytes{0x30, 0x03, 0x02, 0x01, 0x05}), IssuerTrust::CannotTell);
    EXPECT_EQ(CheckIssuer(store, Bytes{}), IssuerTrust::CannotTell);
}

// The user's store is $HOME/.pki/nssdb: HOME points into the test's folder, never at the real one.
class UserStoreTest : public IssuerCheckTest {
protected:
    void SetHome(const QString& home) { user_.emplace(home); }

    std::optional<testing::UserHome> user_;
};

TEST_F(UserStoreTest, AnswersEachCertificateInOrder) {
    const Issuers& i = TheIssuers();
    const QString home = root_.filePath(QStringLiteral("home"));
    // Must precede DefaultDirectory below, which builds its path from HOME. The "home" folder does
    // not exist yet; Open makes it together with .pki/nssdb.
    SetHome(home);
    {
        NssTrustStore store(NssTrustStore::DefaultDirectory());
        store.Open();
        store.Import(i.Ca.Der());
    }
    // The order of the input is the thing tested. The unreadable second entry gets CannotTell and
    // keeps its place, so the answers for Renewed and Ca do not move up by one.
    const std::vector<IssuerTrust> answers =
        CheckIssuersInUserStore({i.Holder, Bytes{0x01}, i.Renewed.Der(), i.Ca.Der()});
    EXPECT_EQ(answers, (std::vector<IssuerTrust>{IssuerTrust::Trusted, IssuerTrust::CannotTell,
                                                 IssuerTrust::NotInstalled, IssuerTrust::Trusted}));
    // Shows that the import really went to the folder under the redirected HOME, cert9.db being
    // the certificate file of NSS's SQL format.
    EXPECT_TRUE(QFile::exists(home + QStringLiteral("/.pki/nssdb/cert9.db")));
}

TEST_F(UserStoreTest, EveryAnswerIsCannotTellWhenTheStoreCannotOpen) {
    QFile blocker(root_.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    // HOME itself is a regular file here, so no .pki folder can be made below it and the store
    // cannot open.
    SetHome(root_.filePath(QStringLiteral("file")));
    // Two certificates give two CannotTell answers: a store failure is reported per certificate
    // and not thrown, so callers can still pair answers with inputs.
    EXPECT_EQ(CheckIssuersInUserStore({TheIssuers().Holder, TheIssuers().Ca.Der()}),
              (std::vector<IssuerTrust>{IssuerTrust::CannotTell, IssuerTrust::CannotTell}));
    EXPECT_TRUE(CheckIssuersInUserStore({}).empty());
}

// The check reads the stores Mirtan fills: Chromium's XDG database where ~/.pki is missing, and the profiles
// of Firefox 147 and later under the XDG configuration folder; it makes no ~/.pki beside them.
TEST_F(UserStoreTest, LooksAtTheXdgStoresAsMirtanFillsThem) {
    const Issuers& i = TheIssuers();
    const QString home = root_.filePath(QStringLiteral("home"));
    SetHome(home);
    const NssDb chromium(home + QStringLiteral("/.local/share/pki/nssdb"));
    chromium.Create();
    chromium.Add(QStringLiteral("issuer"), AsTestCertificate(i.Ca.Der()));
    const NssDb firefox(home + QStringLiteral("/.config/mozilla/firefox/x.default-release"));
    firefox.Create();
    QFile ini(home + QStringLiteral("/.config/mozilla/firefox/profiles.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Profile0]\nName=default-release\nIsRelative=1\nPath=x.default-release\n");
    ini.close();

    std::vector<IssuerInStores> answers = CheckIssuersInUserStores({i.Holder});
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0].Trust, IssuerTrust::NotInstalled);
    EXPECT_EQ(answers[0].Lacking, std::vector<std::string>{"Firefox (profil default-release)"});
    EXPECT_FALSE(QFileInfo::exists(home + QStringLiteral("/.pki")));

    firefox.Add(QStringLiteral("issuer"), AsTestCertificate(i.Ca.Der()));
    answers = CheckIssuersInUserStores({i.Holder});
    EXPECT_EQ(answers[0].Trust, IssuerTrust::Trusted);
}

// A card's certificate issued by an intermediate: trusted once the root and the intermediate are in, as
// Mirtan puts them (the root with CA trust, the intermediate without), and not with either alone.
TEST_F(IssuerCheckTest, FollowsAnIntermediateUpToItsTrustedRoot) {
    const truststore::testing::TestPki& pki = truststore::testing::SharedPki();
    const TestCertificate& root = pki.TlsCa();
    const TestCertificate intermediate =
        pki.MakeCa(QStringLiteral("ORVA Issuing CA"), {.intermediate = true});
    const Bytes holder = testing::Der(pki.IssueHolder(QStringLiteral("Ana Novak"), intermediate));
    struct Case {
        const char* name;
        bool root;
        bool intermediate;
        IssuerTrust expected;
    };
    for (const Case& c : {Case{"root_and_intermediate", true, true, IssuerTrust::Trusted},
                          Case{"intermediate_alone", false, true, IssuerTrust::NotInstalled},
                          Case{"root_alone", true, false, IssuerTrust::NotInstalled}}) {
        QTemporaryDir folder;
        NssTrustStore store(folder.filePath(QStringLiteral("nssdb")).toStdString());
        store.Open();
        if (c.root) {
            store.Import(testing::Der(root));
        }
        if (c.intermediate) {
            store.Import(testing::Der(intermediate));
        }
        EXPECT_EQ(CheckIssuer(store, holder), c.expected) << c.name;
    }
}

TEST(IssuerTrustText, IsTheWordTheViewsPrint) {
    // These texts are compared exactly, including the letters č and š, so a changed wording or
    // source encoding fails here.
    EXPECT_EQ(IssuerTrustText(IssuerTrust::Trusted), "zaupanja vreden");
    EXPECT_EQ(IssuerTrustText(IssuerTrust::NotInstalled), "ni nameščen");
    EXPECT_EQ(IssuerTrustText(IssuerTrust::CannotTell), "ni mogoče ugotoviti");
}

} // namespace
} // namespace truststore
