// The NSS trust store against databases that certutil prepares and inspects.
#include "case_name.h"
#include "nss_db.h"
#include "nss_trust_store.h"
#include "test_pki.h"

#include <QDir>
#include <QTemporaryDir>
#include <cstdint>
#include <gtest/gtest.h>
#include <vector>

namespace truststore {
namespace {

using testing::CaseName;
using testing::NssDb;
using testing::SharedPki;
using testing::TestCertificate;

// Exercises NssTrustStore on databases in a temporary folder and compares its answers with what
// certutil reports through NssDb. A typical test lets certutil prepare the database, opens the
// store, asks Contains by SHA-1 or calls Import with DER bytes, and then reads the trust letters
// from outside. Contains and Import are expected to throw until Open has succeeded, and a later
// Open on the same object picks up outside changes. Where an import has to last, the store object
// goes out of scope first, and certutil or a new store reads the folder.
class NssStoreTest : public ::testing::Test {
protected:
    QTemporaryDir root_;
    // root_ is declared first because members are initialised in declaration order and this path
    // is taken from it. NssDb's constructor keeps the path and makes nothing, so there is no
    // database until a test calls Create or opens a store there.
    NssDb db_{root_.filePath(QStringLiteral("nssdb"))};
};

using testing::Bytes;
using testing::Der;
using testing::Sha1;
using testing::ToBytes;

TEST_F(NssStoreTest, OpenCreatesAMissingDatabase) {
    // Neither home nor .pki exists yet, so Open has to make the parent folders as well as the
    // database.
    const NssDb nested(root_.filePath(QStringLiteral("home/.pki/nssdb")));
    {
        NssTrustStore store(nested.Directory().toStdString());
        store.Open();
        EXPECT_FALSE(store.Contains(Sha1(SharedPki().MakeCa(QStringLiteral("A")))));
    }
    EXPECT_TRUE(QFileInfo(QDir(nested.Directory()).filePath(QStringLiteral("cert9.db"))).isFile());
    EXPECT_TRUE(nested.Trusts().isEmpty());
}

// certutil's trust letters for TLS, e-mail and code signing; only a CA trusted for TLS ("C" in the
// first field) counts as installed, as NSS's own CERT_GetCertTrust reads the trust object.
struct TrustCase {
    // Becomes part of the GoogleTest case name through CaseName, so it must be unique in the table
    // and made of letters, digits and underscores.
    const char* name;
    QString trust;
    bool held;
};

class StoreTrust : public NssStoreTest, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(StoreTrust, ContainsOnlyCertificatesTrustedAsCaForTls) {
    const TrustCase& c = GetParam();
    db_.Create();
    // A second CA with default trust shares the database. Without it, the rows that expect false
    // would also pass on an index that was never filled.
    const TestCertificate other = SharedPki().MakeCa(QStringLiteral("Other"));
    const TestCertificate cert = SharedPki().MakeCa(QStringLiteral("Under test"));
    db_.Add(QStringLiteral("other"), other);
    db_.Add(QStringLiteral("under test"), cert, c.trust);
    NssTrustStore store(db_.Directory().toStdString());
    store.Open();
    EXPECT_EQ(store.Contains(Sha1(cert)), c.held);
    EXPECT_TRUE(store.Contains(Sha1(other)));
    // Digests that match nothing give a plain false, not an error: twenty zero bytes, no bytes,
    // and the first 19 bytes of a real digest, which must not count as a prefix match.
    EXPECT_FALSE(store.Contains(Bytes(20)));
    EXPECT_FALSE(store.Contains(Bytes()));
    const Bytes sha1 = Sha1(cert);
    EXPECT_FALSE(store.Contains(Bytes(sha1.begin(), sha1.end() - 1)));
}

INSTANTIATE_TEST_SUITE_P(
    Trusts, StoreTrust,
    ::testing::Values(TrustCase{"trusted_ca", "C,,", true}, TrustCase{"trusted_ca_everywhere", "C,C,C", true},
                      TrustCase{"trusted_ca_and_client_ca", "CT,,", true}, TrustCase{"no_trust", ",,", false},
                      TrustCase{"valid_ca_only", "c,,", false}, TrustCase{"client_ca_only", "T,,", false},
                      TrustCase{"trusted_peer", "P,,", false}, TrustCase{"distrusted", "p,,", false},
                      TrustCase{"ca_for_email_only", ",C,", false},
                      TrustCase{"ca_for_code_only", ",,C", false}),
    CaseName<TrustCase>);

// Certificates that another program adds or distrusts between two runs are seen at the next Open.
TEST_F(NssStoreTest, EachOpenTakesAFreshIndex) {
    db_.Create();
    const TestCertificate a = SharedPki().MakeCa(QStringLiteral("A"));
    const TestCertificate b = SharedPki().MakeCa(QStringLiteral("B"));
    db_.Add(QStringLiteral("a"), a);
    NssTrustStore store(db_.Directory().toStdString());
    store.Open();
    EXPECT_TRUE(store.Contains(Sha1(a)));
    EXPECT_FALSE(store.Contains(Sha1(b)));
    db_.Add(QStringLiteral("b"), b);
    // The store object has its first index here. After the second Open, a has gone from "C,," to
    // "p,," and must no longer be held, while b, added in between, must appear.
    db_.SetTrust(QStringLiteral("a"), QStringLiteral("p,,"));
    store.Open();
    EXPECT_FALSE(store.Contains(Sha1(a)));
    EXPECT_TRUE(store.Contains(Sha1(b)));
}

TEST_F(NssStoreTest, ImportTrustsAsCaAndLasts) {
    const TestCertificate cert = SharedPki().MakeCa(QStringLiteral("Imported"));
    {
        NssTrustStore store(db_.Directory().toStdString());
        store.Open();
        store.Import(Der(cert));
        EXPECT_TRUE(store.Contains(Sha1(cert)));
    }
    // The whole map is compared, so the import must have added exactly one certificate, trusted
    // for TLS and for nothing else.
    EXPECT_EQ(db_.TrustBySha1(), (QMap<QString, QString>{{cert.sha1, QStringLiteral("C,,")}}));
    NssTrustStore reopened(db_.Directory().toStdString());
    reopened.Open();
    EXPECT_TRUE(reopened.Contains(Sha1(cert)));
}

TEST_F(NssStoreTest, ImportGivesTrustToACertificateHeldWithout) {
    db_.Create();
    const TestCertificate cert = SharedPki().MakeCa(QStringLiteral("Cached"));
    // The certificate is in the database before Import sees it, so Import has to add the trust and
    // not stop at a duplicate.
    db_.Add(QStringLiteral("cached"), cert, QStringLiteral(",,"));
    {
        NssTrustStore store(db_.Directory().toStdString());
        store.Open();
        store.Import(Der(cert));
    }
    EXPECT_EQ(db_.TrustBySha1().value(cert.sha1), QStringLiteral("C,,"));
}

// A root is trusted; an intermediate is kept without any trust flag and still counts as held. One that
// another program keeps without a trust object of its own (certutil's ",,", a browser's cache) is held once
// Import kept it; a root without trust never counts.
TEST_F(NssStoreTest, AnIntermediateIsKeptWithoutTrustAndCountsAsHeld) {
    db_.Create();
    const TestCertificate intermediate =
        SharedPki().MakeCa(QStringLiteral("Issuing"), {.intermediate = true});
    const TestCertificate byHand = SharedPki().MakeCa(QStringLiteral("By hand"), {.intermediate = true});
    const TestCertificate untrustedRoot = SharedPki().MakeCa(QStringLiteral("Root"));
    db_.Add(QStringLiteral("by hand"), byHand, QStringLiteral(",,"));
    db_.Add(QStringLiteral("root"), untrustedRoot, QStringLiteral(",,"));
    {
        NssTrustStore store(db_.Directory().toStdString());
        store.Open();
        EXPECT_FALSE(store.Contains(Sha1(untrustedRoot)));
        store.Import(Der(intermediate));
        store.Import(Der(byHand));
        EXPECT_TRUE(store.Contains(Sha1(intermediate)));
        EXPECT_TRUE(store.Contains(Sha1(byHand)));
    }
    // certutil shows the same letters for all three, so the letters do not tell a kept
    // intermediate from an untrusted root. Contains has to, and the new store object below shows
    // that the difference is in the database.
    EXPECT_EQ(db_.TrustBySha1().value(intermediate.sha1), ",,");
    EXPECT_EQ(db_.TrustBySha1().value(byHand.sha1), ",,");
    EXPECT_EQ(db_.TrustBySha1().value(untrustedRoot.sha1), ",,");
    NssTrustStore again(db_.Directory().toStdString());
    again.Open();
    EXPECT_TRUE(again.Contains(Sha1(intermediate)));
    EXPECT_TRUE(again.Contains(Sha1(byHand)));
    EXPECT_FALSE(again.Contains(Sha1(untrustedRoot)));
}

// What can anchor nothing is not written, whoever asks.
TEST_F(NssStoreTest, ImportRefusesACaThatCanAnchorNothing) {
    db_.Create();
    NssTrustStore store(db_.Directory().toStdString());
    store.Open();
    // Each certificate is refused for its own reason: Old ended an hour ago (-7200 to -3600
    // seconds), Next starts in an hour, Signer is a CA whose key usage lacks keyCertSign, and Leaf
    // says CA:FALSE.
    for (const TestCertificate& cert :
         {SharedPki().MakeCa(QStringLiteral("Old"), {.validFrom = -7200, .validTo = -3600}),
          SharedPki().MakeCa(QStringLiteral("Next"), {.validFrom = 3600, .validTo = 7200}),
          SharedPki().MakeCa(QStringLiteral("Signer"), {.keyUsage = "critical,digitalSignature"}),
          SharedPki().MakeLeaf(QStringLiteral("Leaf"))}) {
        EXPECT_THROW(store.Import(Der(cert)), StoreError);
        EXPECT_FALSE(store.Contains(Sha1(cert)));
    }
    // A refusal must leave no trace: a certificate written without trust would still be listed
    // here with ",,".
    EXPECT_TRUE(db_.TrustBySha1().isEmpty());
}

TEST_F(NssStoreTest, RefusalsAreStoreErrors) {
    NssTrustStore store(db_.Directory().toStdString());
    // A store that is not open must throw; false would read as "not installed".
    EXPECT_THROW(store.Contains(Bytes(20)), StoreError);
    EXPECT_THROW(store.Import(Der(SharedPki().MakeCa(QStringLiteral("A")))), StoreError);
    store.Open();
    // The store is open by now, so this error comes from the bytes and not from a missing Open.
    EXPECT_THROW(store.Import(ToBytes("not DER")), StoreError);
}

TEST(NssStoreDefault, IsChromiumsDatabaseUnderHome) {
    const testing::UserHome home(QStringLiteral("/home/someone"));
    EXPECT_EQ(NssTrustStore::DefaultDirectory(), "/home/someone/.pki/nssdb");
}

TEST_F(NssStoreTest, OpenFailsWhereNoFolderCanBe) {
    // A regular file stands where a parent folder is needed, so the folder cannot be made whatever
    // permissions the user has.
    QFile blocker(root_.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    NssTrustStore store(root_.filePath(QStringLiteral("file/nssdb")).toStdString());
    EXPECT_THROW(store.Open(), StoreError);
    // After a failed Open the store behaves as one that was never opened.
    EXPECT_THROW(store.Contains(Bytes(20)), StoreError);
}

} // namespace
} // namespace truststore
