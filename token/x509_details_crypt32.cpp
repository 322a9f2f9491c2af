// The certificate details' names, serial number, usages, fingerprints and base64 with Crypt32 (Windows).
#include "crypt32_certificate.h"
#include "token_error.h"
#include "wide_text_win32.h"
#include "x509_details.h"

#include <algorithm>
#include <memory>
#include <string_view>

namespace kalvo {
namespace {

using namespace crypt32;

// X509_UNICODE_NAME gives every string type as UTF-16; other types keep their encoded bytes and are shown
// as "#" and hex, as RFC 4514 writes them.
std::string ValueText(const CERT_RDN_ATTR& attribute) {
    switch (attribute.dwValueType) {
    case CERT_RDN_ANY_TYPE:
    case CERT_RDN_ENCODED_BLOB:
    case CERT_RDN_OCTET_STRING:
        return "#" + HexPairs(attribute.Value.pbData, attribute.Value.cbData, '\0');
    default:
        break;
    }
    // Wine's Crypt32 counts the closing zero in cbData; a trailing zero is never part of the value.
    const auto* text = reinterpret_cast<const wchar_t*>(attribute.Value.pbData);
    std::size_t length = attribute.Value.cbData / sizeof(wchar_t);
    while (length > 0 && text[length - 1] == L'\0') {
        --length;
    }
    return Utf8FromWide(std::wstring_view(text, length));
}

std::vector<NameAttribute> Attributes(const CERT_NAME_BLOB& name) {
    const DecodedName info = DecodeName(name);
    std::vector<NameAttribute> attributes;
    for (DWORD r = 0; r < info->cRDN; ++r) {
        const CERT_RDN& rdn = info->rgRDN[r];
        for (DWORD a = 0; a < rdn.cRDNAttr; ++a) {
            std::string oid = rdn.rgRDNAttr[a].pszObjId;
            std::string shortName = NameAttributeShortName(oid);
            attributes.push_back({std::move(oid), std::move(shortName), ValueText(rdn.rgRDNAttr[a])});
        }
    }
    return attributes;
}

// Crypt32 keeps the INTEGER's content octets in reverse order, sign byte included.
std::string SerialText(const CRYPT_INTEGER_BLOB& serial) {
    TBytes bytes(serial.pbData, serial.pbData + serial.cbData);
    std::reverse(bytes.begin(), bytes.end());
    return HexPairs(bytes.data(), bytes.size(), ':');
}

// Decoded from the extension itself: CertGetIntendedKeyUsage answers FALSE alike for no extension and for
// one that cannot be decoded, and the latter is an invalid certificate as OpenSSL reads it.
std::vector<std::string> KeyUsage(const CERT_INFO& info) {
    const CERT_EXTENSION* extension = CertFindExtension(szOID_KEY_USAGE, info.cExtension, info.rgExtension);
    if (extension == nullptr) {
        return {};
    }
    void* decoded = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(kEncoding, X509_KEY_USAGE, extension->Value.pbData, extension->Value.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &size)) {
        Invalid();
    }
    const std::unique_ptr<CRYPT_BIT_BLOB, LocalMemoryFree> bits(static_cast<CRYPT_BIT_BLOB*>(decoded));
    std::array<bool, 9> set{};
    for (std::size_t i = 0; i < set.size(); ++i) {
        set[i] = i / 8 < bits->cbData && (bits->pbData[i / 8] & (0x80 >> (i % 8))) != 0;
    }
    return KeyUsageNames(set);
}

std::vector<std::string> ExtendedKeyUsage(const CERT_CONTEXT* context) {
    DWORD size = 0;
    if (!CertGetEnhancedKeyUsage(context, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, nullptr, &size)) {
        if (GetLastError() == static_cast<DWORD>(CRYPT_E_NOT_FOUND)) {
            return {};
        }
        Invalid();
    }
    std::vector<BYTE> buffer(size);
    auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
    if (!CertGetEnhancedKeyUsage(context, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, usage, &size)) {
        Invalid();
    }
    std::vector<std::string> purposes;
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
        purposes.push_back(ExtendedKeyUsageName(usage->rgpszUsageIdentifier[i]));
    }
    return purposes;
}

// The property where Crypt32 computes it; the hash over the DER otherwise (older Wine has no SHA-256
// property).
std::string Fingerprint(const CERT_CONTEXT* context, DWORD property, ALG_ID algorithm) {
    BYTE hash[32];
    DWORD size = sizeof hash;
    if (!CertGetCertificateContextProperty(context, property, hash, &size)) {
        size = sizeof hash;
        if (!CryptHashCertificate(0, algorithm, 0, context->pbCertEncoded, context->cbCertEncoded, hash,
                                  &size)) {
            Invalid();
        }
    }
    return HexPairs(hash, size, '\0');
}

} // namespace

void ReadPlatformDetails(const TBytes& der, CertificateDetails& details) {
    const CertificateContext context = CreateContext(der);
    const CERT_INFO& info = *context->pCertInfo;
    details.Subject = Attributes(info.Subject);
    details.Issuer = Attributes(info.Issuer);
    details.SerialNumber = SerialText(info.SerialNumber);
    details.KeyUsage = KeyUsage(info);
    details.ExtendedKeyUsage = ExtendedKeyUsage(context.get());
    details.Sha1 = Fingerprint(context.get(), CERT_SHA1_HASH_PROP_ID, CALG_SHA1);
    details.Sha256 = Fingerprint(context.get(), CERT_SHA256_HASH_PROP_ID, CALG_SHA_256);
}

std::string EncodeBase64(const TBytes& bytes) {
    const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD size = 0;
    if (bytes.empty()) {
        return {};
    }
    if (!CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), flags, nullptr, &size)) {
        Invalid();
    }
    std::string text(size, '\0');
    if (!CryptBinaryToStringA(bytes.data(), static_cast<DWORD>(bytes.size()), flags, text.data(), &size)) {
        Invalid();
    }
    // The size counts the closing zero on the first call, not on the second.
    text.resize(size);
    while (!text.empty() && (text.back() == '\0' || text.back() == '\r' || text.back() == '\n')) {
        text.pop_back();
    }
    return text;
}

} // namespace kalvo
