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
#include <secasn1.h>
#include <sechash.h>
// clang-format on
// utilpars.h declares its functions without C linkage.
extern "C" {
#include <utilpars.h>
}

#include "ca_use.h"
#include "nss_trust_store.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <string>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace truststore {

// NSS itself, once for the process while any store needs it: without a database of its own, so that every
// store is a database slot opened beside the others (SECMOD_OpenUserDB). NSS_Init with one store's folder
// would make that folder the internal key slot, which PK11_GetInternalKeySlot and CERT_ChangeCertTrust
// write to whichever store asks.
class NssLibrary {
public:
    static std::shared_ptr<NssLibrary> Acquire();
    ~NssLibrary() {
        if (context_ != nullptr) {
            NSS_ShutdownContext(context_);
        }
    }
    NssLibrary(const NssLibrary&) = delete;
    NssLibrary& operator=(const NssLibrary&) = delete;

private:
    explicit NssLibrary(NSSInitContext* context) : context_(context) {}
    NSSInitContext* context_;
};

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

// A certificate read into NSS's memory only: it leaves it with its last reference.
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

std::string Digest(SECOidTag algorithm, std::size_t length, const SECItem& der) {
    std::string digest(length, '\0');
    if (PK11_HashBuf(algorithm, reinterpret_cast<unsigned char*>(digest.data()), der.data,
                     static_cast<PRInt32>(der.len)) != SECSuccess) {
        Fail("cannot compute a certificate fingerprint");
    }
    return digest;
}

std::string Sha1(const SECItem& der) {
    return Digest(SEC_OID_SHA1, SHA1_LENGTH, der);
}

std::mutex libraryMutex;
std::weak_ptr<NssLibrary> library;

// The database's own PKCS#11 functions and a session on its slot, closed with it. NSS's own trust calls
// pick the database to write among every open one that holds the certificate, so the trust object is
// written here, straight into this store's slot; and the index reads the trust objects the same way.
class SlotSession {
public:
    SlotSession(PK11SlotInfo* slot, bool readWrite) {
        const SECMODModule* module = PK11_GetModule(slot);
        functions_ = module != nullptr ? static_cast<const CK_FUNCTION_LIST*>(module->functionList) : nullptr;
        if (functions_ == nullptr) {
            throw StoreError("the certificate store's module cannot be read");
        }
        Check(functions_->C_OpenSession(PK11_GetSlotID(slot),
                                        CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0), nullptr,
                                        nullptr, &handle_),
              "C_OpenSession");
    }
    ~SlotSession() {
        if (handle_ != CK_INVALID_HANDLE) {
            functions_->C_CloseSession(handle_);
        }
    }
    SlotSession(const SlotSession&) = delete;
    SlotSession& operator=(const SlotSession&) = delete;

    const CK_FUNCTION_LIST* operator->() const { return functions_; }
    CK_SESSION_HANDLE Handle() const { return handle_; }

    static void Check(CK_RV rv, const char* what) {
        if (rv != CKR_OK) {
            char code[32];
            std::snprintf(code, sizeof code, "0x%lx", static_cast<unsigned long>(rv));
            throw StoreError(std::string(what) + " answered " + code +
                             (rv == CKR_USER_NOT_LOGGED_IN ? " (the store is protected by a password)" : ""));
        }
    }

    // One attribute's bytes; none when the object lacks it.
    std::vector<std::uint8_t> Attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
        CK_ATTRIBUTE read{type, nullptr, 0};
        if (functions_->C_GetAttributeValue(handle_, object, &read, 1) != CKR_OK ||
            read.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
            return {};
        }
        std::vector<std::uint8_t> value(read.ulValueLen);
        read.pValue = value.data();
        if (functions_->C_GetAttributeValue(handle_, object, &read, 1) != CKR_OK) {
            return {};
        }
        value.resize(read.ulValueLen);
        return value;
    }

    // Every object matching the template.
    std::vector<CK_OBJECT_HANDLE> Find(std::span<CK_ATTRIBUTE> search) const {
        Check(functions_->C_FindObjectsInit(handle_, search.data(), search.size()), "C_FindObjectsInit");
        std::vector<CK_OBJECT_HANDLE> objects;
        std::array<CK_OBJECT_HANDLE, 256> batch{};
        for (;;) {
            CK_ULONG count = 0;
            const CK_RV rv = functions_->C_FindObjects(handle_, batch.data(), batch.size(), &count);
            if (rv != CKR_OK) {
                functions_->C_FindObjectsFinal(handle_);
                Check(rv, "C_FindObjects");
            }
            objects.insert(objects.end(), batch.begin(),
                           batch.begin() +
                               static_cast<std::ptrdiff_t>(std::min<CK_ULONG>(count, batch.size())));
            if (count < batch.size()) {
                break;
            }
        }
        Check(functions_->C_FindObjectsFinal(handle_), "C_FindObjectsFinal");
        return objects;
    }

private:
    const CK_FUNCTION_LIST* functions_ = nullptr;
    CK_SESSION_HANDLE handle_ = CK_INVALID_HANDLE;
};

// The trust object that certutil's "C,," gives (CERT_DecodeTrustString and CERT_ChangeCertTrust): a trusted
// CA for TLS servers, a valid CA for TLS clients, no trust of its own for code signing or e-mail; or, for an
// intermediate, the one of ",,": no trust flag at all, so that it only helps build a chain up to a trusted
// root. It replaces whatever trust the store held for the certificate.
void WriteTrust(PK11SlotInfo* slot, const CERTCertificate& cert, CaUse use) {
    const std::string sha1 = Sha1(cert.derCert);
    const std::string md5 = Digest(SEC_OID_MD5, MD5_LENGTH, cert.derCert);
    // NSS keys a trust object by the issuer's DER name and the serial number's whole DER INTEGER.
    SECItem serial{siBuffer, nullptr, 0};
    std::unique_ptr<SECItem, void (*)(SECItem*)> encodedSerial(
        SEC_ASN1EncodeItem(nullptr, &serial, &cert.serialNumber, SEC_ASN1_GET(SEC_IntegerTemplate)),
        [](SECItem* item) { SECITEM_FreeItem(item, PR_FALSE); });
    if (!encodedSerial) {
        Fail("cannot encode the certificate's serial number");
    }
    CK_OBJECT_CLASS trustClass = CKO_NSS_TRUST;
    CK_BBOOL yes = CK_TRUE;
    CK_BBOOL no = CK_FALSE;
    const bool root = use == CaUse::Root;
    CK_TRUST server = root ? CKT_NSS_TRUSTED_DELEGATOR : CKT_NSS_MUST_VERIFY_TRUST;
    CK_TRUST client = root ? CKT_NSS_VALID_DELEGATOR : CKT_NSS_MUST_VERIFY_TRUST;
    CK_TRUST other = CKT_NSS_MUST_VERIFY_TRUST;
    const auto bytes = [](const auto& value) {
        return const_cast<void*>(static_cast<const void*>(value.data()));
    };
    std::array<CK_ATTRIBUTE, 4> key{{{CKA_CLASS, &trustClass, sizeof trustClass},
                                     {CKA_TOKEN, &yes, sizeof yes},
                                     {CKA_ISSUER, cert.derIssuer.data, cert.derIssuer.len},
                                     {CKA_SERIAL_NUMBER, serial.data, serial.len}}};
    std::array<CK_ATTRIBUTE, 7> values{{{CKA_CERT_SHA1_HASH, bytes(sha1), sha1.size()},
                                        {CKA_CERT_MD5_HASH, bytes(md5), md5.size()},
                                        {CKA_TRUST_SERVER_AUTH, &server, sizeof server},
                                        {CKA_TRUST_CLIENT_AUTH, &client, sizeof client},
                                        {CKA_TRUST_CODE_SIGNING, &other, sizeof other},
                                        {CKA_TRUST_EMAIL_PROTECTION, &other, sizeof other},
                                        {CKA_TRUST_STEP_UP_APPROVED, &no, sizeof no}}};
    const SlotSession session(slot, true);
    const std::vector<CK_OBJECT_HANDLE> held = session.Find(key);
    if (!held.empty()) {
        for (const CK_OBJECT_HANDLE object : held) {
            SlotSession::Check(
                session->C_SetAttributeValue(session.Handle(), object, values.data(), values.size()),
                "cannot trust the certificate: C_SetAttributeValue");
        }
        return;
    }
    std::array<CK_ATTRIBUTE, key.size() + values.size()> all{};
    std::copy(key.begin(), key.end(), all.begin());
    std::copy(values.begin(), values.end(), all.begin() + key.size());
    CK_OBJECT_HANDLE created = CK_INVALID_HANDLE;
    SlotSession::Check(session->C_CreateObject(session.Handle(), all.data(), all.size(), &created),
                       "cannot trust the certificate: C_CreateObject");
}

// What the certificate says of itself, as NSS decodes it.
CaFacts ReadFacts(const CERTCertificate& cert) {
    CaFacts facts;
    SECItem extension{siBuffer, nullptr, 0};
    if (CERT_FindCertExtension(&cert, SEC_OID_X509_BASIC_CONSTRAINTS, &extension) == SECSuccess) {
        CERTBasicConstraints constraints{};
        facts.basicConstraintsCa = CERT_DecodeBasicConstraintValue(&constraints, &extension) == SECSuccess &&
                                   constraints.isCA == PR_TRUE;
        SECITEM_FreeItem(&extension, PR_FALSE);
    }
    facts.hasKeyUsage = cert.keyUsagePresent == PR_TRUE;
    facts.keyCertSign = (cert.rawKeyUsage & KU_KEY_CERT_SIGN) != 0;
    PRTime notBefore = 0;
    PRTime notAfter = 0;
    if (CERT_GetCertTimes(&cert, &notBefore, &notAfter) == SECSuccess) {
        facts.notBefore = notBefore / PR_USEC_PER_SEC;
        facts.notAfter = notAfter / PR_USEC_PER_SEC;
    }
    // Issued by itself: its own name as issuer, and its own key verifies it.
    facts.selfIssued =
        SECITEM_ItemsAreEqual(&cert.derSubject, &cert.derIssuer) == PR_TRUE &&
        CERT_VerifySignedDataWithPublicKeyInfo(
            const_cast<CERTSignedData*>(&cert.signatureWrap),
            const_cast<CERTSubjectPublicKeyInfo*>(&cert.subjectPublicKeyInfo), nullptr) == SECSuccess;
    return facts;
}

} // namespace

std::shared_ptr<NssLibrary> NssLibrary::Acquire() {
    const std::lock_guard lock(libraryMutex);
    if (std::shared_ptr<NssLibrary> shared = library.lock()) {
        return shared;
    }
    // No database and no module list of its own, no built-in roots: only the stores' own databases count.
    NSSInitContext* context =
        NSS_InitContext("", "", "", "", nullptr,
                        NSS_INIT_READONLY | NSS_INIT_NOCERTDB | NSS_INIT_NOMODDB | NSS_INIT_FORCEOPEN |
                            NSS_INIT_NOROOTINIT | NSS_INIT_OPTIMIZESPACE);
    if (context == nullptr) {
        Fail("cannot start NSS");
    }
    std::shared_ptr<NssLibrary> shared(new NssLibrary(context));
    library = shared;
    return shared;
}

void NssTrustStore::RequireOpen() const {
    if (slot_ == nullptr) {
        throw StoreError("the certificate store sql:" + directory_ + " is not open");
    }
}

NssTrustStore::NssTrustStore(std::string directory, Options options)
    : directory_(std::move(directory)), options_(options) {}

NssTrustStore::~NssTrustStore() {
    trusted_.clear();
    if (slot_ != nullptr) {
        SECMOD_CloseUserDB(slot_);
        PK11_FreeSlot(slot_);
    }
    // nss_ goes last: NSS shuts down with the last store.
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
    if (slot_ == nullptr) {
        std::error_code error;
        if (options_.createFolder && !options_.readOnly) {
            std::filesystem::create_directories(directory_, error);
        }
        // NSS refuses a database folder that does not exist.
        if (error || !std::filesystem::is_directory(directory_, error)) {
            throw StoreError((options_.createFolder ? "cannot create the certificate store folder "
                                                    : "the certificate store folder does not exist: ") +
                             directory_ + (error ? ": " + error.message() : std::string()));
        }
        if (!nss_) {
            nss_ = NssLibrary::Acquire();
        }
        const std::string path = std::filesystem::absolute(directory_).lexically_normal().string();
        const std::unique_ptr<char, PortFree> quoted(NSSUTIL_Quote(("sql:" + path).c_str(), '\''));
        // Each open database a token of its own name, which NSS asks to be unique in the process.
        static std::atomic<unsigned> opened{0};
        std::string spec = std::string("configdir=") + (quoted ? quoted.get() : "''") +
                           " tokenDescription='Kalvo " + std::to_string(++opened) + "'";
        if (options_.readOnly) {
            spec += " flags=readOnly";
        }
        PK11SlotInfo* slot = SECMOD_OpenUserDB(spec.c_str());
        // NSS answers only "Unknown PKCS #11 error" for a damaged database file and for one that another
        // program holds locked (after waiting a second for it), so the text names what to look at.
        if (slot == nullptr) {
            throw StoreError("cannot open the certificate store sql:" + directory_ +
                             ": the database is damaged, locked by another program or not readable (" +
                             NssErrorText() + ")");
        }
        if (!PK11_IsPresent(slot)) {
            SECMOD_CloseUserDB(slot);
            PK11_FreeSlot(slot);
            throw StoreError("cannot open the certificate store sql:" + directory_ + ": its token is absent");
        }
        slot_ = slot;
        // A new database refuses trust changes until its (empty) password is set.
        if (!options_.readOnly && PK11_NeedUserInit(slot_) &&
            PK11_InitPin(slot_, nullptr, "") != SECSuccess) {
            Fail("cannot initialise the certificate store sql:" + directory_);
        }
    }
    Index();
}

namespace {

void IndexIntermediates(const SlotSession& session, std::unordered_set<std::string>& intermediates) {
    intermediates.clear();
    // Trust objects without any TLS trust are few (what Import writes for an intermediate, certutil's ",,");
    // of those only an intermediate's counts as held, since a root kept so trusts nothing and must get "C,,".
    CK_OBJECT_CLASS trustClass = CKO_NSS_TRUST;
    CK_BBOOL onToken = CK_TRUE;
    CK_TRUST untrusted = CKT_NSS_MUST_VERIFY_TRUST;
    std::array<CK_ATTRIBUTE, 3> search{{{CKA_CLASS, &trustClass, sizeof trustClass},
                                        {CKA_TOKEN, &onToken, sizeof onToken},
                                        {CKA_TRUST_SERVER_AUTH, &untrusted, sizeof untrusted}}};
    for (const CK_OBJECT_HANDLE object : session.Find(search)) {
        std::string sha1(SHA1_LENGTH, '\0');
        CK_ATTRIBUTE hash{CKA_CERT_SHA1_HASH, sha1.data(), SHA1_LENGTH};
        if (session->C_GetAttributeValue(session.Handle(), object, &hash, 1) != CKR_OK ||
            hash.ulValueLen != SHA1_LENGTH) {
            continue;
        }
        const std::vector<std::uint8_t> issuer = session.Attribute(object, CKA_ISSUER);
        const std::vector<std::uint8_t> serial = session.Attribute(object, CKA_SERIAL_NUMBER);
        CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
        std::array<CK_ATTRIBUTE, 3> certificate{
            {{CKA_CLASS, &certificateClass, sizeof certificateClass},
             {CKA_ISSUER, const_cast<std::uint8_t*>(issuer.data()), issuer.size()},
             {CKA_SERIAL_NUMBER, const_cast<std::uint8_t*>(serial.data()), serial.size()}}};
        for (const CK_OBJECT_HANDLE held : session.Find(certificate)) {
            if (session.Attribute(held, CKA_SUBJECT) != issuer) {
                intermediates.insert(sha1);
            }
        }
    }
}

} // namespace

void NssTrustStore::Index() {
    trusted_.clear();
    // NSS keeps, beside each certificate it holds trust for, a trust object carrying the certificate's
    // SHA-1 and its trust per purpose. Reading only those, straight from the database's PKCS#11
    // module, costs one query per trusted certificate and decodes nothing; listing the certificates
    // decodes every one and was more than ten times slower on a large store.
    try {
        const SlotSession session(slot_, false);
        // The database filters on the TLS trust itself, so that only the hash is read per object: the
        // module answers each attribute with a query of its own. CKT_NSS_TRUSTED_DELEGATOR is what
        // CERT_GetCertTrust reports as CERTDB_TRUSTED_CA for TLS ("C" in certutil's first field).
        CK_OBJECT_CLASS trustClass = CKO_NSS_TRUST;
        CK_BBOOL onToken = CK_TRUE;
        CK_TRUST trustedCa = CKT_NSS_TRUSTED_DELEGATOR;
        std::array<CK_ATTRIBUTE, 3> search{{{CKA_CLASS, &trustClass, sizeof trustClass},
                                            {CKA_TOKEN, &onToken, sizeof onToken},
                                            {CKA_TRUST_SERVER_AUTH, &trustedCa, sizeof trustedCa}}};
        for (const CK_OBJECT_HANDLE object : session.Find(search)) {
            std::string sha1(SHA1_LENGTH, '\0');
            CK_ATTRIBUTE read{CKA_CERT_SHA1_HASH, sha1.data(), SHA1_LENGTH};
            // An object without a hash of the right length names no certificate; it is skipped rather
            // than failing the whole run.
            if (session->C_GetAttributeValue(session.Handle(), object, &read, 1) == CKR_OK &&
                read.ulValueLen == SHA1_LENGTH) {
                trusted_.insert(std::move(sha1));
            }
        }
        IndexIntermediates(session, intermediates_);
    } catch (const StoreError& e) {
        throw StoreError(std::string("cannot index the certificate store sql:") + directory_ + ": " +
                         e.what());
    }
}

bool NssTrustStore::Contains(std::span<const std::uint8_t> sha1) const {
    RequireOpen();
    const std::string key(reinterpret_cast<const char*>(sha1.data()), sha1.size());
    return trusted_.contains(key) || intermediates_.contains(key);
}

void NssTrustStore::Import(std::span<const std::uint8_t> der) {
    RequireOpen();
    if (options_.readOnly) {
        throw StoreError("the certificate store sql:" + directory_ + " is open read-only");
    }
    // Trust objects are written only after the store's password is given: a profile with a primary password
    // (which only its program can ask for) fails here, before anything is added to it.
    if (PK11_NeedLogin(slot_) && !PK11_IsLoggedIn(slot_, nullptr)) {
        throw StoreError("the certificate store sql:" + directory_ +
                         " is protected by a password (a primary password): nothing was written to it");
    }
    const Cert cert = TemporaryCertificate(der);
    // A trusted root only for a CA that issued itself; an intermediate is kept without trust. A CA that can
    // anchor nothing is not written at all.
    const CaUse use = JudgeCa(ReadFacts(*cert), PR_Now() / PR_USEC_PER_SEC);
    if (!IsStored(use)) {
        throw StoreError("the certificate cannot anchor any other: it is " + std::string(CaUseText(use)));
    }
    const std::unique_ptr<char, PortFree> nickname(CERT_MakeCANickname(cert.get()));
    // Into this store's slot: NSS adds the certificate there even when another open store holds it.
    if (PK11_ImportCert(slot_, cert.get(), CK_INVALID_HANDLE, nickname.get(), PR_FALSE) != SECSuccess) {
        Fail("cannot import the certificate");
    }
    WriteTrust(slot_, *cert, use);
    (use == CaUse::Root ? trusted_ : intermediates_).insert(Sha1(cert->derCert));
}

bool NssTrustStore::HoldsTrustedIssuerOf(std::span<const std::uint8_t> der) const {
    RequireOpen();
    SECItem item{siDERCertBuffer, const_cast<unsigned char*>(der.data()),
                 static_cast<unsigned int>(der.size())};
    // A temporary certificate, as Import reads one: it leaves the database's memory with its last reference.
    Cert cert(CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &item, nullptr, PR_FALSE, PR_TRUE));
    if (!cert) {
        Fail("cannot read the certificate");
    }
    // Up the chain: a trusted CA that issued it, or an intermediate held here (Import keeps one without
    // trust) that a trusted CA issued, and so on for a few links; a real chain has one or two.
    constexpr int kMaxIntermediates = 4;
    for (int link = 0; link <= kMaxIntermediates; ++link) {
        // Every certificate of the database named as the issuer, trusted or not; NSS answers no list at all
        // when none has the name.
        const std::unique_ptr<CERTCertList, CertListFree> candidates(
            CERT_CreateSubjectCertList(nullptr, CERT_GetDefaultCertDB(), &cert->derIssuer, 0, PR_FALSE));
        if (!candidates) {
            return false;
        }
        Cert next;
        // CERT_LIST_HEAD and its friends cast in C style; a node starts with its list links.
        PRCList* const end = &candidates->list;
        for (PRCList* node = end->next; node != end; node = node->next) {
            CERTCertificate* candidate = reinterpret_cast<const CERTCertListNode*>(node)->cert;
            // The signature alone, not the candidate's dates: whether the certificate is still valid is the
            // report's concern.
            if (CERT_VerifySignedDataWithPublicKeyInfo(&cert->signatureWrap, &candidate->subjectPublicKeyInfo,
                                                       nullptr) != SECSuccess) {
                continue;
            }
            const std::string sha1 = Sha1(candidate->derCert);
            if (trusted_.contains(sha1)) {
                return true;
            }
            if (!next && intermediates_.contains(sha1)) {
                next.reset(CERT_DupCertificate(candidate));
            }
        }
        if (!next) {
            return false;
        }
        cert = std::move(next);
    }
    return false;
}

} // namespace truststore
