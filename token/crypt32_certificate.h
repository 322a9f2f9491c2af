// What both Crypt32 readers of a certificate (the report's fields, the details) share: the encoding, owners
// of what Crypt32 allocates, and the two decodings both start with. Windows only.
#pragma once

#include "token_certificate.h"
#include "token_error.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h> // after windows.h, whose types it uses
// clang-format on

#include <memory>
#include <string>

namespace kalvo::crypt32 {

inline constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

struct CertificateFree {
    void operator()(const CERT_CONTEXT* c) const noexcept { CertFreeCertificateContext(c); }
};
struct LocalMemoryFree {
    void operator()(void* p) const noexcept { LocalFree(p); }
};

using CertificateContext = std::unique_ptr<const CERT_CONTEXT, CertificateFree>;
using DecodedName = std::unique_ptr<CERT_NAME_INFO, LocalMemoryFree>;

[[noreturn]] inline void Invalid() {
    throw StorageError(std::string(kInvalidCertificate));
}

inline CertificateContext CreateContext(const TBytes& der) {
    CertificateContext context(
        CertCreateCertificateContext(kEncoding, der.data(), static_cast<DWORD>(der.size())));
    if (!context) {
        Invalid();
    }
    return context;
}

// The name decoded with every value as UTF-16, whatever its ASN.1 string type.
inline DecodedName DecodeName(const CERT_NAME_BLOB& name) {
    void* decoded = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(kEncoding, X509_UNICODE_NAME, name.pbData, name.cbData, CRYPT_DECODE_ALLOC_FLAG,
                             nullptr, &decoded, &size)) {
        Invalid();
    }
    return DecodedName(static_cast<CERT_NAME_INFO*>(decoded));
}

} // namespace kalvo::crypt32
