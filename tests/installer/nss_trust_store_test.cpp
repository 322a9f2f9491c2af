// The NSS trust store against databases that certutil prepares and inspects.
#include "nss_db.h"
#include "nss_trust_store.h"
#include "test_pki.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace mirtan {
namespace {

using testing::NssDb;
using testing::SharedPki;
using testing::TestCertificate;

// Checks the trust store from both sides: NssTrustStore opens a database, looks up and imports,
// while NssDb prepares the same database and reads back the trust flags it holds. Each test has
// its own temporary root. The fixture only names the database path; a test calls Create where it
// needs contents first, and otherwise Open has to make the database. Where the flags are read
// after a write, the store sits in an inner block, so that it is closed before NssDb looks.
class NssStoreTest : public ::testing::Test {
protected:
    QTemporaryDir root_;
    NssDb db_{root_.filePath(QStringLiteral("nssdb"))};
};

QByteArray Sha1(const TestCertificate& cert) {
    // The result is dereferenced unchecked, so cert.sha1 must be a spelling that ParseFingerprint
    // accepts.
    return *ParseFingerprint(cert.sha1);
}

TEST_F(NssStoreTest, OpenCreatesAMissingDatabase) {
    // Neither home nor .pki exists yet, so Open has to make the whole chain of folders.
    const NssDb nested(root_.filePath(QStringLiteral("home/.pki/nssdb")));
    {
        NssTrustStore store(nested.Directory());
        store.Open();
        EXPECT_FALSE(store.Contains(Sha1(SharedPki().MakeCa(QStringLiteral("A")))));
    }
    EXPECT_TRUE(QFileInfo(QDir(nested.Directory()).filePath(QStringLiteral("cert9.db"))).isFile());
    EXPECT_TRUE(nested.Trusts().isEmpty());
}

TEST_F(NssStoreTest, ContainsOnlyCertificatesTrustedAsCa) {
    db_.Create();
    const TestCertificate trusted = SharedPki().MakeCa(QStringLiteral("Trusted"));
    const TestCertificate untrusted = SharedPki().MakeCa(QStringLiteral("Untrusted"));
    db_.Add(QStringLiteral("trusted"), trusted);
    // Three empty trust fields: the certificate is held, but trusted for nothing, so holding alone
    // must not count as containing.
    db_.Add(QStringLiteral("untrusted"), untrusted, QStringLiteral(",,"));
    NssTrustStore store(db_.Directory());
    store.Open();
    EXPECT_TRUE(store.Contains(Sha1(trusted)));
    EXPECT_FALSE(store.Contains(Sha1(untrusted)));
    // This has the length of a SHA-1 digest but matches nothing added here; the empty digest below
    // does not even have the length.
    EXPECT_FALSE(store.Contains(QByteArray(20, '\0')));
    EXPECT_FALSE(store.Contains(QByteArray()));
}

TEST_F(NssStoreTest, ImportTrustsAsCaAndLasts) {
    const TestCertificate cert = SharedPki().MakeCa(QStringLiteral("Imported"));
    {
        NssTrustStore store(db_.Directory());
        store.Open();
        store.Import(cert.der);
        EXPECT_TRUE(store.Contains(Sha1(cert)));
    }
    // The map is compared whole, so the import must add this certificate and no other.
    EXPECT_EQ(db_.TrustBySha1(), (QMap<QString, QString>{{cert.sha1, QStringLiteral("C,,")}}));
    NssTrustStore reopened(db_.Directory());
    reopened.Open();
    EXPECT_TRUE(reopened.Contains(Sha1(cert)));
}

TEST_F(NssStoreTest, ImportGivesTrustToACertificateHeldWithout) {
    db_.Create();
    const TestCertificate cert = SharedPki().MakeCa(QStringLiteral("Cached"));
    db_.Add(QStringLiteral("cached"), cert, QStringLiteral(",,"));
    {
        NssTrustStore store(db_.Directory());
        store.Open();
        store.Import(cert.der);
    }
    EXPECT_EQ(db_.TrustBySha1().value(cert.sha1), QStringLiteral("C,,"));
}

TEST_F(NssStoreTest, RefusalsAreStoreErrors) {
    NssTrustStore store(db_.Directory());
    // Before Open both calls must throw, rather than answer false or drop the certificate.
    EXPECT_THROW(store.Contains(QByteArray(20, '\0')), StoreError);
    EXPECT_THROW(store.Import(SharedPki().MakeCa(QStringLiteral("A")).der), StoreError);
    store.Open();
    EXPECT_THROW(store.Import("not DER"), StoreError);
}

TEST_F(NssStoreTest, OpenFailsWhereNoFolderCanBe) {
    // A plain file now stands where the path needs a folder, so nothing can be created beneath it.
    QFile blocker(root_.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    NssTrustStore store(root_.filePath(QStringLiteral("file/nssdb")));
    EXPECT_THROW(store.Open(), StoreError);
    // After a failed Open the store still counts as not open.
    EXPECT_THROW(store.Contains(QByteArray(20, '\0')), StoreError);
}

} // namespace
} // namespace mirtan
