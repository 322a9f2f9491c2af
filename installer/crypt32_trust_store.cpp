// Crypt32 access to the current user's "ROOT" store: open, index by SHA-1, add a certificate.
#include "crypt32_trust_store.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

namespace mirtan {
namespace {

// Keeps one handle to the user's ROOT store and an index of the SHA-1 hashes found in it, so that
// lookups need no call to Windows. Open comes first, as Contains and Import throw without a
// handle; it fills the index, and Import extends it. A failed Windows call ends in Fail, which
// reads the thread's last error and so must follow that call directly.
QString LastErrorText() {
    const DWORD code = GetLastError();
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
        0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // System messages end in a line break, which trimmed() removes. A code without a message text
    // gives just its number, such as "error 5".
    QString text = length != 0 ? QString::fromWCharArray(buffer, static_cast<qsizetype>(length)).trimmed()
                               : QStringLiteral("error %1").arg(code);
    if (buffer != nullptr) {
        LocalFree(buffer);
    }
    return text;
}

[[noreturn]] void Fail(const QString& what) {
    throw StoreError((what + QStringLiteral(": ") + LastErrorText()).toStdString());
}

} // namespace

Crypt32TrustStore::~Crypt32TrustStore() {
    if (store_ != nullptr) {
        CertCloseStore(static_cast<HCERTSTORE>(store_), 0);
    }
}

void Crypt32TrustStore::Open() {
    // A repeated Open keeps the handle and only rebuilds the index, which is cleared so that
    // hashes of the previous pass do not linger.
    if (store_ == nullptr) {
        store_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
        if (store_ == nullptr) {
            Fail(QStringLiteral("cannot open the certificate store ROOT"));
        }
    }
    index_.clear();
    PCCERT_CONTEXT context = nullptr;
    // Each call frees the context passed in, so the loop frees none itself; leaving it early would
    // require freeing the current one.
    while ((context = CertEnumCertificatesInStore(static_cast<HCERTSTORE>(store_), context)) != nullptr) {
        BYTE hash[20];
        DWORD size = sizeof hash;
        if (CertGetCertificateContextProperty(context, CERT_SHA1_HASH_PROP_ID, hash, &size)) {
            index_.emplace(reinterpret_cast<const char*>(hash), size);
        }
    }
}

bool Crypt32TrustStore::Contains(QByteArrayView sha1) const {
    if (store_ == nullptr) {
        throw StoreError("the certificate store ROOT is not open");
    }
    // The key is the raw 20 bytes, not hexadecimal text. Passing the length keeps zero bytes
    // inside a hash from ending the key.
    return index_.contains(std::string(sha1.data(), static_cast<std::size_t>(sha1.size())));
}

void Crypt32TrustStore::Import(const QByteArray& der) {
    if (store_ == nullptr) {
        throw StoreError("the certificate store ROOT is not open");
    }
    // With CERT_STORE_ADD_USE_EXISTING a certificate already in the store counts as success, and
    // `added` then refers to that one. Either way this method owns the context and frees it below.
    PCCERT_CONTEXT added = nullptr;
    // Windows asks the user to confirm a new root of the current user's store; a refusal fails here.
    if (!CertAddEncodedCertificateToStore(static_cast<HCERTSTORE>(store_), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                          reinterpret_cast<const BYTE*>(der.constData()),
                                          static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, &added)) {
        Fail(QStringLiteral("cannot import the certificate"));
    }
    BYTE hash[20];
    DWORD size = sizeof hash;
    // Indexing the new hash lets Contains find it without another Open. If the hash cannot be
    // read, the import still stands and only the index lacks it.
    if (CertGetCertificateContextProperty(added, CERT_SHA1_HASH_PROP_ID, hash, &size)) {
        index_.emplace(reinterpret_cast<const char*>(hash), size);
    }
    CertFreeCertificateContext(added);
}

} // namespace mirtan
