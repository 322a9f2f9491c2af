// Crypt32 access to the current user's "ROOT" store: open, index by SHA-1, add a certificate, find a
// certificate's issuer.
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

} // namespace

Crypt32TrustStore::~Crypt32TrustStore() {
    if (store_ != nullptr) {
        CertCloseStore(static_cast<HCERTSTORE>(store_), 0);
    }
}

void Crypt32TrustStore::Open() {
    if (store_ == nullptr) {
        store_ = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
        if (store_ == nullptr) {
            Fail("cannot open the certificate store ROOT");
        }
    }
    index_.clear();
    PCCERT_CONTEXT context = nullptr;
    while ((context = CertEnumCertificatesInStore(static_cast<HCERTSTORE>(store_), context)) != nullptr) {
        BYTE hash[20];
        DWORD size = sizeof hash;
        if (CertGetCertificateContextProperty(context, CERT_SHA1_HASH_PROP_ID, hash, &size)) {
            index_.emplace(reinterpret_cast<const char*>(hash), size);
        }
    }
}

bool Crypt32TrustStore::Contains(std::span<const std::uint8_t> sha1) const {
    if (store_ == nullptr) {
        throw StoreError("the certificate store ROOT is not open");
    }
    return index_.contains(std::string(reinterpret_cast<const char*>(sha1.data()), sha1.size()));
}

void Crypt32TrustStore::Import(std::span<const std::uint8_t> der) {
    if (store_ == nullptr) {
        throw StoreError("the certificate store ROOT is not open");
    }
    PCCERT_CONTEXT added = nullptr;
    // Windows asks the user to confirm a new root of the current user's store; a refusal fails here.
    if (!CertAddEncodedCertificateToStore(
            static_cast<HCERTSTORE>(store_), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
            reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()),
            CERT_STORE_ADD_USE_EXISTING, &added)) {
        Fail("cannot import the certificate");
    }
    // Written to the registry now, not when the store closes (Wine keeps additions in memory until then), so
    // that other programs, Kalvo's issuer check among them, see the new root at once.
    CertControlStore(static_cast<HCERTSTORE>(store_), 0, CERT_STORE_CTRL_COMMIT, nullptr);
    BYTE hash[20];
    DWORD size = sizeof hash;
    if (CertGetCertificateContextProperty(added, CERT_SHA1_HASH_PROP_ID, hash, &size)) {
        index_.emplace(reinterpret_cast<const char*>(hash), size);
    }
    CertFreeCertificateContext(added);
}

bool Crypt32TrustStore::HoldsTrustedIssuerOf(std::span<const std::uint8_t> der) const {
    if (store_ == nullptr) {
        throw StoreError("the certificate store ROOT is not open");
    }
    constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    const PCCERT_CONTEXT cert = CertCreateCertificateContext(
        kEncoding, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
    if (cert == nullptr) {
        Fail("cannot read the certificate");
    }
    // Every certificate of the store named as the issuer; a renewed CA keeps its name, so the signature
    // decides. Membership of the user's ROOT store is CA trust on Windows.
    bool found = false;
    PCCERT_CONTEXT candidate = nullptr;
    while (!found && (candidate = CertFindCertificateInStore(static_cast<HCERTSTORE>(store_), kEncoding, 0,
                                                             CERT_FIND_SUBJECT_NAME, &cert->pCertInfo->Issuer,
                                                             candidate)) != nullptr) {
        found = CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                                  const_cast<CERT_CONTEXT*>(cert),
                                                  CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                                  const_cast<CERT_CONTEXT*>(candidate), 0, nullptr) != FALSE;
    }
    if (candidate != nullptr) {
        CertFreeCertificateContext(candidate);
    }
    CertFreeCertificateContext(cert);
    return found;
}

} // namespace truststore
