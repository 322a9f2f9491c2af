// The Crypt32 store against the current user's "ROOT" and "CA" stores (under Wine, those of the throwaway
// prefix), with signed certificates that make-test-cas.sh makes at build time; the test's certificates are
// taken out of the stores again before and after each test.
#include "crypt32_trust_store.h"
#include "issuer_check.h"
#include "user_stores.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace truststore {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadCertificate(const std::string& name) {
    std::ifstream in(std::string(KALVO_TEST_CAS) + "/" + name + ".der", std::ios::binary);
    Bytes der{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_FALSE(der.empty()) << name;
    return der;
}

// The SHA-1 of the encoded certificate, computed without a store.
Bytes Sha1(const Bytes& der) {
    Bytes hash(kSha1Length);
    DWORD size = static_cast<DWORD>(hash.size());
    EXPECT_TRUE(CryptHashCertificate(0, CALG_SHA1, 0, der.data(), static_cast<DWORD>(der.size()), hash.data(),
                                     &size));
    return hash;
}

// One of the user's system stores as the test sees it, opened on its own beside the class under test.
class SystemStore {
public:
    explicit SystemStore(const wchar_t* name)
        : FStore(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name)) {}
    ~SystemStore() { CertCloseStore(FStore, 0); }
    SystemStore(const SystemStore&) = delete;
    SystemStore& operator=(const SystemStore&) = delete;

    int Count() const {
        int count = 0;
        for (PCCERT_CONTEXT c = nullptr; (c = CertEnumCertificatesInStore(FStore, c)) != nullptr;) {
            ++count;
        }
        return count;
    }
    int CountOf(const Bytes& sha1) const {
        int count = 0;
        CRYPT_HASH_BLOB blob{static_cast<DWORD>(sha1.size()), const_cast<BYTE*>(sha1.data())};
        for (PCCERT_CONTEXT c = nullptr;
             (c = CertFindCertificateInStore(FStore, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, c)) !=
             nullptr;) {
            ++count;
        }
        return count;
    }

private:
    HCERTSTORE FStore;
};

class RootStore : public SystemStore {
public:
    RootStore() : SystemStore(L"ROOT") {}
};

class CaStore : public SystemStore {
public:
    CaStore() : SystemStore(L"CA") {}
};

// Takes a certificate out of the user's own registry store of "ROOT" or "CA", where an added one lives. (Wine
// deletes through the system store's collection in memory only.)
void Remove(const Bytes& sha1, const wchar_t* name = L"ROOT") {
    const HCERTSTORE own =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
    ASSERT_NE(own, nullptr);
    CRYPT_HASH_BLOB blob{static_cast<DWORD>(sha1.size()), const_cast<BYTE*>(sha1.data())};
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertFindCertificateInStore(own, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr)) !=
           nullptr) {
        EXPECT_TRUE(CertDeleteCertificateFromStore(c)); // frees c
    }
    CertCloseStore(own, 0);
}

class Crypt32StoreTest : public ::testing::Test {
protected:
    void SetUp() override { Clean(); }
    void TearDown() override { Clean(); }
    void Clean() {
        for (const Bytes* cert : {&ca_, &renewedCa_, &intermediate_}) {
            for (const wchar_t* name : {L"ROOT", L"CA"}) {
                Remove(Sha1(*cert), name);
                ASSERT_EQ(SystemStore(name).CountOf(Sha1(*cert)), 0);
            }
        }
    }

    const Bytes ca_ = ReadCertificate("root");
    const Bytes holder_ = ReadCertificate("holder");
    // Same name as ca_, another key, and a certificate it issued.
    const Bytes renewedCa_ = ReadCertificate("renewed-root");
    const Bytes renewedHolder_ = ReadCertificate("renewed-holder");
    // A CA that ca_ issued, and a certificate it issued.
    const Bytes intermediate_ = ReadCertificate("intermediate");
    const Bytes intermediateHolder_ = ReadCertificate("intermediate-holder");
};

// Only a self-signed CA goes into "ROOT"; an intermediate CA goes into "CA", where it helps build a chain but
// is not trusted on its own. Either counts as present afterwards, also for a new store object.
TEST_F(Crypt32StoreTest, ARootGoesIntoRootAndAnIntermediateIntoCa) {
    {
        Crypt32TrustStore store;
        store.Open();
        store.Import(intermediate_);
        EXPECT_EQ(CaStore().CountOf(Sha1(intermediate_)), 1);
        EXPECT_EQ(RootStore().CountOf(Sha1(intermediate_)), 0);
        EXPECT_TRUE(store.Contains(Sha1(intermediate_)));
        store.Import(ca_);
        EXPECT_EQ(RootStore().CountOf(Sha1(ca_)), 1);
        EXPECT_EQ(CaStore().CountOf(Sha1(ca_)), 0);
        store.Import(intermediate_);
        EXPECT_EQ(CaStore().CountOf(Sha1(intermediate_)), 1);
    }
    Crypt32TrustStore reopened;
    reopened.Open();
    EXPECT_TRUE(reopened.Contains(Sha1(intermediate_)));
    EXPECT_TRUE(reopened.Contains(Sha1(ca_)));
}

// A certificate that an intermediate issued is trusted once the chain reaches a root of "ROOT": the
// intermediate alone in "CA" is not enough, and the root alone finds no link to it.
TEST_F(Crypt32StoreTest, TheIssuerCheckFollowsIntermediatesUpToARoot) {
    Crypt32TrustStore store;
    store.Open();
    EXPECT_FALSE(store.HoldsTrustedIssuerOf(intermediateHolder_));
    store.Import(intermediate_);
    EXPECT_FALSE(store.HoldsTrustedIssuerOf(intermediateHolder_));
    EXPECT_FALSE(store.HoldsTrustedIssuerOf(intermediate_));
    store.Import(ca_);
    EXPECT_TRUE(store.HoldsTrustedIssuerOf(intermediateHolder_));
    EXPECT_TRUE(store.HoldsTrustedIssuerOf(intermediate_));
    EXPECT_TRUE(store.HoldsTrustedIssuerOf(holder_));

    Remove(Sha1(intermediate_), L"CA");
    Crypt32TrustStore without;
    without.Open();
    EXPECT_FALSE(without.HoldsTrustedIssuerOf(intermediateHolder_));
    EXPECT_TRUE(without.HoldsTrustedIssuerOf(holder_));
}

TEST_F(Crypt32StoreTest, AnAddedCertificateIsFoundByItsFingerprintAlsoAfterReopening) {
    {
        Crypt32TrustStore store;
        store.Open();
        EXPECT_FALSE(store.Contains(Sha1(ca_)));
        store.Import(ca_);
        EXPECT_TRUE(store.Contains(Sha1(ca_)));
        EXPECT_FALSE(store.Contains(Sha1(renewedCa_)));
    }
    Crypt32TrustStore reopened;
    reopened.Open();
    EXPECT_TRUE(reopened.Contains(Sha1(ca_)));
    EXPECT_EQ(RootStore().CountOf(Sha1(ca_)), 1);
}

TEST_F(Crypt32StoreTest, ASecondAddChangesNothing) {
    Crypt32TrustStore store;
    store.Open();
    store.Import(ca_);
    const int before = RootStore().Count();
    store.Import(ca_);
    // Another run of the program: a new store object that opens the store anew.
    Crypt32TrustStore again;
    again.Open();
    ASSERT_TRUE(again.Contains(Sha1(ca_)));
    again.Import(ca_);
    EXPECT_EQ(RootStore().Count(), before);
    EXPECT_EQ(RootStore().CountOf(Sha1(ca_)), 1);
}

TEST_F(Crypt32StoreTest, OnlyTwentyByteFingerprintsAreHeld) {
    Crypt32TrustStore store;
    store.Open();
    store.Import(ca_);
    Bytes sha1 = Sha1(ca_);
    EXPECT_FALSE(store.Contains({}));
    EXPECT_FALSE(store.Contains(Bytes(sha1.begin(), sha1.end() - 1)));
    sha1.push_back(0);
    EXPECT_FALSE(store.Contains(sha1));
}

TEST_F(Crypt32StoreTest, UseBeforeOpenAndWhatIsNoCertificateAreStoreErrors) {
    Crypt32TrustStore store;
    EXPECT_THROW(store.Contains(Sha1(ca_)), StoreError);
    EXPECT_THROW(store.Import(ca_), StoreError);
    EXPECT_THROW(store.HoldsTrustedIssuerOf(holder_), StoreError);
    store.Open();
    const Bytes cut(ca_.begin(), ca_.begin() + 100);
    EXPECT_THROW(store.Import(cut), StoreError);
    EXPECT_THROW(store.HoldsTrustedIssuerOf(cut), StoreError);
    EXPECT_EQ(RootStore().CountOf(Sha1(ca_)), 0);
}

// The issuer is the certificate of the issuer's name whose key verifies the signature: a CA renewed with a
// new key under the same name is not the issuer of what the old key signed, nor the other way round.
TEST_F(Crypt32StoreTest, HoldsTheIssuerWhoseKeySignedTheCertificate) {
    Crypt32TrustStore store;
    store.Open();
    EXPECT_FALSE(store.HoldsTrustedIssuerOf(holder_));
    store.Import(ca_);
    EXPECT_TRUE(store.HoldsTrustedIssuerOf(holder_));
    EXPECT_FALSE(store.HoldsTrustedIssuerOf(renewedHolder_));
    store.Import(renewedCa_);
    EXPECT_TRUE(store.HoldsTrustedIssuerOf(holder_));
    EXPECT_TRUE(store.HoldsTrustedIssuerOf(renewedHolder_));
}

// On Windows the user's store set is the "ROOT" store alone, filled and checked through the same functions as
// the NSS stores on Linux.
TEST_F(Crypt32StoreTest, TheUsersStoreSetIsTheRootStore) {
    const std::vector<UserStore> found = FindCurrentUserStores();
    ASSERT_EQ(found, (std::vector<UserStore>{{"Windows (shramba ROOT)", "ROOT", false}}));
    EXPECT_EQ(CheckIssuersInUserStores({holder_})[0].Lacking,
              std::vector<std::string>{"Windows (shramba ROOT)"});

    std::vector<OpenedStore> stores = OpenUserStores(found);
    ASSERT_TRUE(stores[0].IsOpen()) << stores[0].Error;
    EXPECT_EQ(StoresLacking(stores, Sha1(ca_)), std::vector<std::size_t>{0});
    EXPECT_EQ(InstallIntoStores(stores, Sha1(ca_), ca_)[0].Result, Placement::Installed);
    EXPECT_EQ(InstallIntoStores(stores, Sha1(ca_), ca_)[0].Result, Placement::AlreadyPresent);

    const IssuerInStores answer = CheckIssuersInUserStores({holder_})[0];
    EXPECT_EQ(answer.Trust, IssuerTrust::Trusted);
    EXPECT_TRUE(answer.Lacking.empty());
}

} // namespace
} // namespace truststore
