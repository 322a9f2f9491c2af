// The certificate details' names, serial number, usages, fingerprints and base64 with OpenSSL (Linux).
#include "token_error.h"
#include "x509_details.h"

#include <memory>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace kalvo {
namespace {

// Decodes a DER certificate once and fills the caller's CertificateDetails with text for display.
// ReadPlatformDetails drives the helpers, which read parts owned by the X509 and return strings of
// their own; a decoded extension is a separate object, freed by its own deleter. Apart from name
// values, which fall back to hex, a part that cannot be read ends in Invalid's StorageError, by
// which time details may be partly filled. EncodeBase64 stands apart and needs no certificate.
struct X509Free {
    void operator()(X509* x) const noexcept { X509_free(x); }
};
struct BitStringFree {
    void operator()(ASN1_BIT_STRING* b) const noexcept { ASN1_BIT_STRING_free(b); }
};
struct KeyUsageFree {
    void operator()(EXTENDED_KEY_USAGE* e) const noexcept { EXTENDED_KEY_USAGE_free(e); }
};

[[noreturn]] void Invalid() {
    throw StorageError(std::string(kInvalidCertificate));
}

std::string OidText(const ASN1_OBJECT* object) {
    char text[128];
    const int needed = OBJ_obj2txt(text, sizeof text, object, 1);
    // The call returns the full length even when it had to cut the text, so 127 characters fit
    // beside the terminator and 128 is refused instead of giving a shortened OID.
    if (needed < 0 || static_cast<std::size_t>(needed) >= sizeof text) {
        Invalid();
    }
    return std::string(text, static_cast<std::size_t>(needed));
}

// A value that is no string type (an OCTET STRING, a SEQUENCE) cannot be UTF-8: it is shown as "#" and its
// DER in hex, as RFC 4514 writes such values.
std::string ValueText(const ASN1_STRING* data) {
    unsigned char* utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length >= 0) {
        std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
        OPENSSL_free(utf8);
        return text;
    }
    return "#" +
           HexPairs(ASN1_STRING_get0_data(data), static_cast<std::size_t>(ASN1_STRING_length(data)), '\0');
}

std::vector<NameAttribute> Attributes(const X509_NAME* name) {
    std::vector<NameAttribute> attributes;
    const int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        std::string oid = OidText(X509_NAME_ENTRY_get_object(entry));
        // Looked up before oid is moved into the new element below.
        std::string shortName = NameAttributeShortName(oid);
        attributes.push_back(
            {std::move(oid), std::move(shortName), ValueText(X509_NAME_ENTRY_get_data(entry))});
    }
    return attributes;
}

// The content octets of the INTEGER as the certificate writes them, sign byte included: 00 80 stays 00:80.
std::string SerialText(const ASN1_INTEGER* serial) {
    unsigned char* der = nullptr;
    const int length = i2d_ASN1_INTEGER(serial, &der);
    // Covers a failed encoding (negative length, der still null) and guarantees that der[1] below
    // exists.
    if (length < 2) {
        OPENSSL_free(der);
        Invalid();
    }
    // Skips tag and length. In the short form 02 01 05 the content starts at 2; in the long form
    // the low seven bits count further length bytes, so 02 81 80 gives 2 + 1 = 3.
    std::size_t header = 2;
    if (der[1] & 0x80) {
        header += der[1] & 0x7F;
    }
    std::string text = header < static_cast<std::size_t>(length)
                           ? HexPairs(der + header, static_cast<std::size_t>(length) - header, ':')
                           : std::string();
    OPENSSL_free(der);
    return text;
}

// d2i of an extension: absent gives nothing; present twice or not decodable makes the certificate invalid.
template <typename T, typename Free> std::unique_ptr<T, Free> Extension(X509* x509, int nid) {
    int critical = 0;
    std::unique_ptr<T, Free> value(static_cast<T*>(X509_get_ext_d2i(x509, nid, &critical, nullptr)));
    // OpenSSL sets critical to -1 for an absent extension and -2 for a repeated one; a single one
    // that fails to decode leaves 0 or 1. So only -1 may return null.
    if (!value && critical != -1) {
        Invalid();
    }
    return value;
}

std::string Fingerprint(const TBytes& der, const EVP_MD* digest) {
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(der.data(), der.size(), hash, &length, digest, nullptr) != 1) {
        Invalid();
    }
    return HexPairs(hash, length, '\0');
}

} // namespace

void ReadPlatformDetails(const TBytes& der, CertificateDetails& details) {
    // d2i_X509 advances the pointer it is given, hence a separate cursor.
    const unsigned char* cursor = der.data();
    std::unique_ptr<X509, X509Free> x509(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!x509) {
        Invalid();
    }
    details.Subject = Attributes(X509_get_subject_name(x509.get()));
    details.Issuer = Attributes(X509_get_issuer_name(x509.get()));
    details.SerialNumber = SerialText(X509_get0_serialNumber(x509.get()));
    if (const auto usage = Extension<ASN1_BIT_STRING, BitStringFree>(x509.get(), NID_key_usage)) {
        std::array<bool, 9> bits{};
        for (std::size_t i = 0; i < bits.size(); ++i) {
            // Bit 0 is the highest bit of the first byte, so a byte 06 sets bits 5 and 6. Bits
            // past the end of a shorter string read as 0.
            bits[i] = ASN1_BIT_STRING_get_bit(usage.get(), static_cast<int>(i)) != 0;
        }
        details.KeyUsage = KeyUsageNames(bits);
    }
    if (const auto purposes = Extension<EXTENDED_KEY_USAGE, KeyUsageFree>(x509.get(), NID_ext_key_usage)) {
        for (int i = 0; i < sk_ASN1_OBJECT_num(purposes.get()); ++i) {
            details.ExtendedKeyUsage.push_back(
                ExtendedKeyUsageName(OidText(sk_ASN1_OBJECT_value(purposes.get(), i))));
        }
    }
    // Both hashes run over the bytes as passed in, not over a new encoding of x509.
    details.Sha1 = Fingerprint(der, EVP_sha1());
    details.Sha256 = Fingerprint(der, EVP_sha256());
}

std::string EncodeBase64(const TBytes& bytes) {
    // Four characters per started group of three bytes, plus the terminator EVP_EncodeBlock
    // writes: 4 bytes need 4 * 2 + 1 = 9. The returned length, here 8, leaves the terminator out,
    // so the resize drops it; empty input gives an empty string.
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

} // namespace kalvo
