// Crypt32 access to the current user's "ROOT" and "CA" stores: open, index by SHA-1, add a certificate where
// its kind belongs, find a certificate's trusted issuer.
#include "crypt32_trust_store.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <string>

namespace truststore {
namespace {

// The system's text for the last error, in UTF-8 as StoreError carries it.
std::string LastErrorText() {
    const DWORD code = GetLastError();
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length != 0) {
        const int size =
            WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        text.resize(static_cast<std::size_t>(size > 0 ? size : 0));
        if (size > 0) {
            WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), size, nullptr,
                                nullptr);
        }
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
            text.pop_back();
        }
    }
    if (buffer != nullptr) {
        LocalFree(buffer);
    }
    return text.empty() ? "error " + std::to_string(code) : text;
}

[[noreturn]] void Fail(const std::string& what) {
    throw StoreError(what + ": " + LastErrorText());
}

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Issuers looked for above a certificate: the card's chains are two or three long; a loop of CAs that name
// each other ends here too.
constexpr int kMaxChainLength = 8;

HCERTSTORE OpenUserStore(const wchar_t* name, const char* label) {
    const HCERTSTORE store =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name);
    if (store == nullptr) {
        Fail(std::string("cannot open the certificate store ") + label);
    }
    return store;
}

void IndexStore(HCERTSTORE store, std::unordered_set<std::string>& index) {
    PCCERT_CONTEXT context = nullptr;
    while ((context = CertEnumCertificatesInStore(store, context)) != nullptr) {
        BYTE hash[20];
        DWORD size = sizeof hash;
        if (CertGetCertificateContextProperty(context, CERT_SHA1_HASH_PROP_ID, hash, &size)) {
            index.emplace(reinterpret_cast<const char*>(hash), size);
        }
    }
}

bool SignedBy(PCCERT_CONTEXT subject, PCCERT_CONTEXT issuer) {
    return CryptVerifyCertificateSignatureEx(
               0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT, const_cast<CERT_CONTEXT*>(subject),
               CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT, const_cast<CERT_CONTEXT*>(issuer), 0, nullptr) != FALSE;
}

// Issued by itself: its own name as the issuer's, and its own key verifies its signature.
bool SelfSigned(PCCERT_CONTEXT cert) {
    return CertCompareCertificateName(X509_ASN_ENCODING, &cert->pCertInfo->Subject,
                                      &cert->pCertInfo->Issuer) &&
           SignedBy(cert, cert);
}

// The certificate of the store whose name is cert's issuer and whose key verifies cert's signature (a renewed
// CA keeps its name and changes its key); the caller frees it. Null when there is none.
PCCERT_CONTEXT FindIssuer(HCERTSTORE store, PCCERT_CONTEXT cert) {
    PCCERT_CONTEXT candidate = nullptr;
    while ((candidate = CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SUBJECT_NAME,
                                                   &cert->pCertInfo->Issuer, candidate)) != nullptr) {
        if (SignedBy(cert, candidate)) {
            return candidate;
        }
    }
    return nullptr;
}

// The answer of a refused confirmation: Windows' own code, or the same as an HRESULT.
bool DeclinedByUser(DWORD code) {
    return code == ERROR_CANCELLED || code == static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_CANCELLED));
}

} // namespace

Crypt32TrustStore::~Crypt32TrustStore() {
    if (root_ != nullptr) {
        CertCloseStore(static_cast<HCERTSTORE>(root_), 0);
    }
    if (ca_ != nullptr) {
        CertCloseStore(static_cast<HCERTSTORE>(ca_), 0);
    }
}

void Crypt32TrustStore::Open() {
    if (root_ == nullptr) {
        root_ = OpenUserStore(L"ROOT", "ROOT");
    }
    if (ca_ == nullptr) {
        ca_ = OpenUserStore(L"CA", "CA");
    }
    index_.clear();
    IndexStore(static_cast<HCERTSTORE>(root_), index_);
    IndexStore(static_cast<HCERTSTORE>(ca_), index_);
}

bool Crypt32TrustStore::Contains(std::span<const std::uint8_t> sha1) const {
    if (root_ == nullptr) {
        throw StoreError("the certificate store ROOT is not open");
    }
    return index_.contains(std::string(reinterpret_cast<const char*>(sha1.data()), sha1.size()));
}

void Crypt32TrustStore::Import(std::span<const std::uint8_t> der) {
    if (root_ == nullptr) {
        throw StoreError("the certificate store ROOT is not open");
    }
    const PCCERT_CONTEXT cert = CertCreateCertificateContext(
        kEncoding, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
    if (cert == nullptr) {
        Fail("cannot import the certificate");
    }
    // Only a root is trusted; an intermediate CA in "ROOT" would be trusted on its own, whoever issued it.
    const bool root = SelfSigned(cert);
    const HCERTSTORE store = static_cast<HCERTSTORE>(root ? root_ : ca_);
    PCCERT_CONTEXT added = nullptr;
    // Windows asks the user to confirm a new root of the current user's store; a refusal fails here.
    if (!CertAddCertificateContextToStore(store, cert, CERT_STORE_ADD_USE_EXISTING, &added)) {
        const DWORD code = GetLastError();
        CertFreeCertificateContext(cert);
        if (root && DeclinedByUser(code)) {
            SetLastError(code);
            throw ImportDeclined("the user did not confirm the new root certificate: " + LastErrorText());
        }
        SetLastError(code);
        Fail(std::string("cannot import the certificate into ") + (root ? "ROOT" : "CA"));
    }
    CertFreeCertificateContext(cert);
    // Written to the registry now, not when the store closes (Wine keeps additions in memory until then), so
    // that other programs, Kalvo's issuer check among them, see the new certificate at once.
    CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
    BYTE hash[20];
    DWORD size = sizeof hash;
    if (CertGetCertificateContextProperty(added, CERT_SHA1_HASH_PROP_ID, hash, &size)) {
        index_.emplace(reinterpret_cast<const char*>(hash), size);
    }
    CertFreeCertificateContext(added);
}

bool Crypt32TrustStore::HoldsTrustedIssuerOf(std::span<const std::uint8_t> der) const {
    if (root_ == nullptr) {
        throw StoreError("the certificate store ROOT is not open");
    }
    PCCERT_CONTEXT cert = CertCreateCertificateContext(kEncoding, reinterpret_cast<const BYTE*>(der.data()),
                                                       static_cast<DWORD>(der.size()));
    if (cert == nullptr) {
        Fail("cannot read the certificate");
    }
    // Membership of the user's ROOT store is CA trust on Windows; a CA of "CA" only leads on to its own
    // issuer.
    bool found = false;
    for (int step = 0; step < kMaxChainLength && cert != nullptr && !found; ++step) {
        const PCCERT_CONTEXT root = FindIssuer(static_cast<HCERTSTORE>(root_), cert);
        if (root != nullptr) {
            found = true;
            CertFreeCertificateContext(root);
            break;
        }
        const PCCERT_CONTEXT next =
            SelfSigned(cert) ? nullptr : FindIssuer(static_cast<HCERTSTORE>(ca_), cert);
        CertFreeCertificateContext(cert);
        cert = next;
    }
    if (cert != nullptr) {
        CertFreeCertificateContext(cert);
    }
    return found;
}

} // namespace truststore
