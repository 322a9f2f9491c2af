// NSS database access: open (creating it), index trusted CA certificates by SHA-1 from the trust objects,
// import with "C,,", find a certificate's trusted issuer.
// clang-format off
#include <cert.h>
#include <certdb.h>
#include <nss.h>
#include <pk11pub.h>
#include <pkcs11.h>
#include <pkcs11n.h>
#include <secmodt.h>
#include <prerror.h>
#include <sechash.h>
// clang-format on

#include "nss_trust_store.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <pwd.h>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace truststore {
namespace {

struct SlotFree {
    void operator()(PK11SlotInfo* slot) const noexcept { PK11_FreeSlot(slot); }
};
struct CertFree {
    void operator()(CERTCertificate* cert) const noexcept { CERT_DestroyCertificate(cert); }
};
struct PortFree {
    void operator()(char* text) const noexcept { PORT_Free(text); }
};
struct CertListFree {
    void operator()(CERTCertList* list) const noexcept { CERT_DestroyCertList(list); }
};
using Slot = std::unique_ptr<PK11SlotInfo, SlotFree>;
using Cert = std::unique_ptr<CERTCertificate, CertFree>;

std::string NssErrorText() {
    const PRErrorCode code = PR_GetError();
    const char* name = PR_ErrorToName(code);
    const char* text = PR_ErrorToString(code, PR_LANGUAGE_I_DEFAULT);
    return std::string(text != nullptr ? text : "unknown error") + " (" + (name != nullptr ? name : "?") +
           ")";
}

[[noreturn]] void Fail(const std::string& what) {
    throw StoreError(what + ": " + NssErrorText());
}

// A certificate read into the database's memory only: it leaves it with its last reference.
Cert TemporaryCertificate(std::span<const std::uint8_t> der) {
    // NSS takes the item as writable but only reads it.
    SECItem item{siDERCertBuffer, const_cast<unsigned char*>(der.data()),
                 static_cast<unsigned int>(der.size())};
    Cert cert(CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &item, nullptr, PR_FALSE, PR_TRUE));
    if (!cert) {
        Fail("cannot read the certificate");
    }
    return cert;
}

std::string Sha1(const SECItem& der) {
    std::string digest(SHA1_LENGTH, '\0');
    if (PK11_HashBuf(SEC_OID_SHA1, reinterpret_cast<unsigned char*>(digest.data()), der.data,
                     static_cast<PRInt32>(der.len)) != SECSuccess) {
        Fail("cannot compute a SHA-1 fingerprint");
    }
    return digest;
}

} // namespace

void NssTrustStore::RequireOpen() const {
    if (context_ == nullptr) {
        throw StoreError("the certificate store sql:" + directory_ + " is not open");
    }
}

NssTrustStore::NssTrustStore(std::string directory) : directory_(std::move(directory)) {}

NssTrustStore::~NssTrustStore() {
    trusted_.clear();
    if (context_ != nullptr) {
        NSS_ShutdownContext(context_);
    }
}

std::string NssTrustStore::DefaultDirectory() {
    // $HOME as the shell has it; the password database only where it is unset, as Qt's homePath does.
    std::string home;
    if (const char* value = std::getenv("HOME"); value != nullptr && *value != '\0') {
        home = value;
    } else if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr) {
        home = user->pw_dir;
    } else {
        home = "/";
    }
    return (std::filesystem::path(home) / ".pki" / "nssdb").string();
}

void NssTrustStore::Open() {
    if (context_ == nullptr) {
        // NSS refuses a database folder that does not exist yet.
        std::error_code error;
        std::filesystem::create_directories(directory_, error);
        if (error || !std::filesystem::is_directory(directory_, error)) {
            throw StoreError("cannot create the certificate store folder " + directory_ +
                             (error ? ": " + error.message() : std::string()));
        }
        const std::string config = "sql:" + std::filesystem::absolute(directory_).lexically_normal().string();
        // No built-in roots: the store is the user's database, not Mozilla's list.
        context_ = NSS_InitContext(config.c_str(), "", "", "", nullptr, NSS_INIT_NOROOTINIT);
        if (context_ == nullptr) {
            Fail("cannot open the certificate store sql:" + directory_);
        }
        const Slot slot(PK11_GetInternalKeySlot());
        // A new database refuses trust changes until its (empty) password is set.
        if (slot && PK11_NeedUserInit(slot.get()) && PK11_InitPin(slot.get(), nullptr, "") != SECSuccess) {
            Fail("cannot initialise the certificate store sql:" + directory_);
        }
    }
    Index();
}

void NssTrustStore::Index() {
    trusted_.clear();
    const Slot slot(PK11_GetInternalKeySlot());
    if (!slot) {
        Fail("the certificate store has no key slot");
    }
    // NSS keeps, beside each certificate it holds trust for, a trust object carrying the certificate's
    // SHA-1 and its trust per purpose. Reading only those, straight from the database's PKCS#11
    // module, costs one query per trusted certificate and decodes nothing; listing the certificates
    // decodes every one and was more than ten times slower on a large store.
    const SECMODModule* module = PK11_GetModule(slot.get());
    const auto* functions =
        module != nullptr ? static_cast<const CK_FUNCTION_LIST*>(module->functionList) : nullptr;
    if (functions == nullptr) {
        throw StoreError("the certificate store's module cannot be read");
    }
    const auto check = [](CK_RV rv, const char* what) {
        if (rv != CKR_OK) {
            char code[32];
            std::snprintf(code, sizeof code, "0x%lx", static_cast<unsigned long>(rv));
            throw StoreError(std::string("cannot index the certificate store: ") + what + " answered " +
                             code);
        }
    };
    // A session of its own, so that no search of NSS's sessions is disturbed.
    struct Session {
        const CK_FUNCTION_LIST* functions;
        CK_SESSION_HANDLE handle = CK_INVALID_HANDLE;
        ~Session() {
            if (handle != CK_INVALID_HANDLE) {
                functions->C_CloseSession(handle);
            }
        }
    } owned{functions};
    check(functions->C_OpenSession(PK11_GetSlotID(slot.get()), CKF_SERIAL_SESSION, nullptr, nullptr,
                                   &owned.handle),
          "C_OpenSession");
    const CK_SESSION_HANDLE session = owned.handle;

    // The database filters on the TLS trust itself, so that only the hash is read per object: the
    // module answers each attribute with a query of its own. CKT_NSS_TRUSTED_DELEGATOR is what
    // CERT_GetCertTrust reports as CERTDB_TRUSTED_CA for TLS ("C" in certutil's first field).
    CK_OBJECT_CLASS trustClass = CKO_NSS_TRUST;
    CK_BBOOL onToken = CK_TRUE;
    CK_TRUST trustedCa = CKT_NSS_TRUSTED_DELEGATOR;
    std::array<CK_ATTRIBUTE, 3> search{{{CKA_CLASS, &trustClass, sizeof trustClass},
                                        {CKA_TOKEN, &onToken, sizeof onToken},
                                        {CKA_TRUST_SERVER_AUTH, &trustedCa, sizeof trustedCa}}};
    check(functions->C_FindObjectsInit(session, search.data(), search.size()), "C_FindObjectsInit");
    std::vector<CK_OBJECT_HANDLE> objects;
    std::array<CK_OBJECT_HANDLE, 256> batch{};
    for (;;) {
        CK_ULONG count = 0;
        const CK_RV rv = functions->C_FindObjects(session, batch.data(), batch.size(), &count);
        if (rv != CKR_OK) {
            functions->C_FindObjectsFinal(session);
            check(rv, "C_FindObjects");
        }
        objects.insert(objects.end(), batch.begin(),
                       batch.begin() + static_cast<std::ptrdiff_t>(std::min<CK_ULONG>(count, batch.size())));
        if (count < batch.size()) {
            break;
        }
    }
    check(functions->C_FindObjectsFinal(session), "C_FindObjectsFinal");

    for (const CK_OBJECT_HANDLE object : objects) {
        std::string sha1(SHA1_LENGTH, '\0');
        CK_ATTRIBUTE read{CKA_CERT_SHA1_HASH, sha1.data(), SHA1_LENGTH};
        // An object without a hash of the right length names no certificate; it is skipped rather
        // than failing the whole run.
        if (functions->C_GetAttributeValue(session, object, &read, 1) == CKR_OK &&
            read.ulValueLen == SHA1_LENGTH) {
            trusted_.insert(std::move(sha1));
        }
    }
}

bool NssTrustStore::Contains(std::span<const std::uint8_t> sha1) const {
    RequireOpen();
    return trusted_.contains(std::string(reinterpret_cast<const char*>(sha1.data()), sha1.size()));
}

void NssTrustStore::Import(std::span<const std::uint8_t> der) {
    RequireOpen();
    const Cert cert = TemporaryCertificate(der);
    const Slot slot(PK11_GetInternalKeySlot());
    const std::unique_ptr<char, PortFree> nickname(CERT_MakeCANickname(cert.get()));
    if (PK11_ImportCert(slot.get(), cert.get(), CK_INVALID_HANDLE, nickname.get(), PR_FALSE) != SECSuccess) {
        Fail("cannot import the certificate");
    }
    CERTCertTrust trust;
    if (CERT_DecodeTrustString(&trust, "C,,") != SECSuccess ||
        CERT_ChangeCertTrust(CERT_GetDefaultCertDB(), cert.get(), &trust) != SECSuccess) {
        Fail("cannot trust the certificate");
    }
    trusted_.insert(Sha1(cert->derCert));
}

bool NssTrustStore::HoldsTrustedIssuerOf(std::span<const std::uint8_t> der) const {
    RequireOpen();
    SECItem item{siDERCertBuffer, const_cast<unsigned char*>(der.data()),
                 static_cast<unsigned int>(der.size())};
    // A temporary certificate, as Import reads one: it leaves the database's memory with its last reference.
    const Cert cert(CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &item, nullptr, PR_FALSE, PR_TRUE));
    if (!cert) {
        Fail("cannot read the certificate");
    }
    // Every certificate of the database named as the issuer, trusted or not; NSS answers no list at all
    // when none has the name.
    const std::unique_ptr<CERTCertList, CertListFree> candidates(
        CERT_CreateSubjectCertList(nullptr, CERT_GetDefaultCertDB(), &cert->derIssuer, 0, PR_FALSE));
    if (!candidates) {
        return false;
    }
    // CERT_LIST_HEAD and its friends cast in C style; a node starts with its list links.
    PRCList* const end = &candidates->list;
    for (PRCList* link = end->next; link != end; link = link->next) {
        const CERTCertificate* candidate = reinterpret_cast<const CERTCertListNode*>(link)->cert;
        // The trust that Import gives and the index reads; then the signature alone, not the candidate's
        // dates: whether the certificate is still valid is the report's concern.
        if (trusted_.contains(Sha1(candidate->derCert)) &&
            CERT_VerifySignedDataWithPublicKeyInfo(
                &cert->signatureWrap, const_cast<CERTSubjectPublicKeyInfo*>(&candidate->subjectPublicKeyInfo),
                nullptr) == SECSuccess) {
            return true;
        }
    }
    return false;
}

} // namespace truststore
