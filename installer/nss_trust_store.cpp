// NSS database access: open (creating it), index trusted CA certificates by SHA-1, import with "C,,".
// NSS before Qt: a field of NSS's module record is named "slots", which Qt defines as a keyword.
// clang-format off
#include <cert.h>
#include <certdb.h>
#include <nss.h>
#include <pk11pub.h>
#include <prerror.h>
#include <sechash.h>
// clang-format on

#include "nss_trust_store.h"

#include <QDir>
#include <memory>

namespace mirtan {
namespace {

// Keeps an in-memory index of the CA certificates that an NSS database trusts for TLS, and adds
// new ones to that database. Open creates or opens the database once and then rebuilds the index;
// Contains answers from the index alone, and Import writes to the database first and to the index
// last. Both throw StoreError until Open has set context_. NSS objects are held in local smart
// pointers, so their references are released on a throw as well and are gone before the destructor
// shuts the context down.
struct SlotFree {
    void operator()(PK11SlotInfo* slot) const noexcept { PK11_FreeSlot(slot); }
};
struct CertFree {
    void operator()(CERTCertificate* cert) const noexcept { CERT_DestroyCertificate(cert); }
};
// Destroying the list also releases the certificates in it, so a node's cert must not be used
// after its list is gone.
struct CertListFree {
    void operator()(CERTCertList* list) const noexcept { CERT_DestroyCertList(list); }
};
struct PortFree {
    void operator()(char* text) const noexcept { PORT_Free(text); }
};
using Slot = std::unique_ptr<PK11SlotInfo, SlotFree>;
using Cert = std::unique_ptr<CERTCertificate, CertFree>;
using CertList = std::unique_ptr<CERTCertList, CertListFree>;

QString NssErrorText() {
    const PRErrorCode code = PR_GetError();
    const char* name = PR_ErrorToName(code);
    const char* text = PR_ErrorToString(code, PR_LANGUAGE_I_DEFAULT);
    return QStringLiteral("%1 (%2)")
        .arg(QString::fromUtf8(text ? text : "unknown error"), QString::fromLatin1(name ? name : "?"));
}

// Reports the thread's last NSPR error, so it has to be called directly after the failing call,
// before another NSS call can replace that code.
[[noreturn]] void Fail(const QString& what) {
    throw StoreError((what + QStringLiteral(": ") + NssErrorText()).toStdString());
}

std::string Sha1(const SECItem& der) {
    // Sized beforehand because PK11_HashBuf writes 20 raw bytes into the buffer; the index holds
    // these bytes, not hexadecimal text.
    std::string digest(SHA1_LENGTH, '\0');
    if (PK11_HashBuf(SEC_OID_SHA1, reinterpret_cast<unsigned char*>(digest.data()), der.data,
                     static_cast<PRInt32>(der.len)) != SECSuccess) {
        Fail(QStringLiteral("cannot compute a SHA-1 fingerprint"));
    }
    return digest;
}

} // namespace

NssTrustStore::NssTrustStore(QString directory) : directory_(std::move(directory)) {}

NssTrustStore::~NssTrustStore() {
    trusted_.clear();
    if (context_ != nullptr) {
        NSS_ShutdownContext(context_);
    }
}

QString NssTrustStore::DefaultDirectory() {
    return QDir::homePath() + QStringLiteral("/.pki/nssdb");
}

void NssTrustStore::Open() {
    if (context_ == nullptr) {
        // NSS refuses a database folder that does not exist yet.
        if (!QDir().mkpath(directory_)) {
            throw StoreError(QStringLiteral("cannot create the certificate store folder %1").arg(directory_).toStdString());
        }
        const QByteArray config = "sql:" + QDir(directory_).absolutePath().toUtf8();
        // No built-in roots: the store is the user's database, not Mozilla's list.
        context_ = NSS_InitContext(config.constData(), "", "", "", nullptr, NSS_INIT_NOROOTINIT);
        if (context_ == nullptr) {
            Fail(QStringLiteral("cannot open the certificate store sql:%1").arg(directory_));
        }
        const Slot slot(PK11_GetInternalKeySlot());
        // A new database refuses trust changes until its (empty) password is set.
        if (slot && PK11_NeedUserInit(slot.get()) && PK11_InitPin(slot.get(), nullptr, "") != SECSuccess) {
            Fail(QStringLiteral("cannot initialise the certificate store sql:%1").arg(directory_));
        }
    }
    Index();
}

void NssTrustStore::Index() {
    trusted_.clear();
    const Slot slot(PK11_GetInternalKeySlot());
    if (!slot) {
        Fail(QStringLiteral("the certificate store has no key slot"));
    }
    const CertList list(PK11_ListCertsInSlot(slot.get()));
    if (!list) {
        // An empty database answers with no list at all.
        return;
    }
    // NSS's list macros are C casts.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
    for (CERTCertListNode* node = CERT_LIST_HEAD(list.get()); !CERT_LIST_END(node, list.get());
         node = CERT_LIST_NEXT(node)) {
#pragma GCC diagnostic pop
        CERTCertTrust trust;
        // A certificate counts only with CA trust for TLS. One that is merely stored, has no trust
        // record or is trusted just for e-mail is left out, so Contains returns false for it.
        if (CERT_GetCertTrust(node->cert, &trust) == SECSuccess && (trust.sslFlags & CERTDB_TRUSTED_CA) != 0) {
            trusted_.insert(Sha1(node->cert->derCert));
        }
    }
}

bool NssTrustStore::Contains(QByteArrayView sha1) const {
    if (context_ == nullptr) {
        throw StoreError(QStringLiteral("the certificate store sql:%1 is not open").arg(directory_).toStdString());
    }
    // The explicit length keeps zero bytes, which a digest may contain.
    return trusted_.contains(std::string(sha1.data(), static_cast<std::size_t>(sha1.size())));
}

void NssTrustStore::Import(const QByteArray& der) {
    if (context_ == nullptr) {
        throw StoreError(QStringLiteral("the certificate store sql:%1 is not open").arg(directory_).toStdString());
    }
    // SECItem has no const form, hence the cast. The PR_TRUE in the next call makes NSS copy the
    // bytes, so the certificate does not depend on der afterwards.
    SECItem item{siDERCertBuffer, reinterpret_cast<unsigned char*>(const_cast<char*>(der.constData())),
                 static_cast<unsigned int>(der.size())};
    const Cert cert(CERT_NewTempCertificate(CERT_GetDefaultCertDB(), &item, nullptr, PR_FALSE, PR_TRUE));
    if (!cert) {
        Fail(QStringLiteral("cannot read the certificate"));
    }
    const Slot slot(PK11_GetInternalKeySlot());
    const std::unique_ptr<char, PortFree> nickname(CERT_MakeCANickname(cert.get()));
    if (PK11_ImportCert(slot.get(), cert.get(), CK_INVALID_HANDLE, nickname.get(), PR_FALSE) != SECSuccess) {
        Fail(QStringLiteral("cannot import the certificate"));
    }
    CERTCertTrust trust;
    // The three fields stand for TLS, e-mail and code signing: C in the first sets the flag that
    // Index looks for, and the two empty ones grant nothing. Trust is a separate step, taken once
    // the certificate is in the database.
    if (CERT_DecodeTrustString(&trust, "C,,") != SECSuccess ||
        CERT_ChangeCertTrust(CERT_GetDefaultCertDB(), cert.get(), &trust) != SECSuccess) {
        Fail(QStringLiteral("cannot trust the certificate"));
    }
    // Reached only when import and trust have both succeeded, so a failed Import leaves the index
    // as it was.
    trusted_.insert(Sha1(cert->derCert));
}

} // namespace mirtan
