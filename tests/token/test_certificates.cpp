// Making test certificates with OpenSSL.
#include "test_certificates.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace kalvo::testing {
namespace {

EVP_PKEY* SigningKey() {
    // One key for every certificate of the process: key generation is the slow part.
    static EVP_PKEY* key = EVP_EC_gen("P-256");
    if (key == nullptr) {
        throw std::runtime_error("cannot generate a test key");
    }
    return key;
}

void AddEntries(X509_NAME* name, const std::vector<NameEntry>& entries) {
    for (const NameEntry& e : entries) {
        const auto* utf8 = reinterpret_cast<const unsigned char*>(e.Value.data());
        const int length = static_cast<int>(e.Value.size());
        int added = 0;
        if (e.Type == 0) {
            added = X509_NAME_add_entry_by_txt(name, e.Field.c_str(), MBSTRING_UTF8, utf8, length, -1, 0);
        } else {
            // Encode in the chosen string type first, then add those bytes under that type.
            ASN1_STRING* encoded = nullptr;
            if (ASN1_mbstring_copy(&encoded, utf8, length, MBSTRING_UTF8, static_cast<unsigned long>(e.Type)) > 0) {
                added = X509_NAME_add_entry_by_txt(name, e.Field.c_str(), ASN1_STRING_type(encoded),
                                                   ASN1_STRING_get0_data(encoded), ASN1_STRING_length(encoded), -1,
                                                   0);
            }
            ASN1_STRING_free(encoded);
        }
        if (added != 1) {
            throw std::runtime_error("cannot add name entry " + e.Field);
        }
    }
}

void SetTime(ASN1_TIME* field, WallTime time) {
    if (ASN1_TIME_set(field, static_cast<time_t>(time.time_since_epoch().count())) == nullptr) {
        throw std::runtime_error("cannot set a certificate date");
    }
}

} // namespace

TBytes MakeCertificate(const CertificateSpec& spec) {
    std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), X509_free);
    X509_set_version(x509.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 4711);
    AddEntries(X509_get_subject_name(x509.get()), spec.Subject);
    AddEntries(X509_get_issuer_name(x509.get()), spec.Issuer);
    SetTime(X509_getm_notBefore(x509.get()), spec.NotBefore);
    SetTime(X509_getm_notAfter(x509.get()), spec.NotAfter);
    X509_set_pubkey(x509.get(), SigningKey());
    for (const CertificateExtension& e : spec.Extensions) {
        std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> oid(OBJ_txt2obj(e.Oid.c_str(), 1),
                                                                      ASN1_OBJECT_free);
        std::unique_ptr<ASN1_OCTET_STRING, decltype(&ASN1_OCTET_STRING_free)> value(ASN1_OCTET_STRING_new(),
                                                                                   ASN1_OCTET_STRING_free);
        ASN1_OCTET_STRING_set(value.get(), e.Value.data(), static_cast<int>(e.Value.size()));
        X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, oid.get(), 0, value.get());
        if (ext == nullptr || X509_add_ext(x509.get(), ext, -1) != 1) {
            throw std::runtime_error("cannot add extension " + e.Oid);
        }
        X509_EXTENSION_free(ext);
    }
    if (X509_sign(x509.get(), SigningKey(), EVP_sha256()) == 0) {
        throw std::runtime_error("cannot sign the test certificate");
    }
    unsigned char* der = nullptr;
    const int length = i2d_X509(x509.get(), &der);
    if (length <= 0) {
        throw std::runtime_error("cannot encode the test certificate");
    }
    TBytes bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

TBytes Utf8Value(const std::string& text) {
    TBytes bytes(text.size() + 2);
    bytes[0] = 0x0C;
    bytes[1] = static_cast<std::uint8_t>(text.size());
    std::copy(text.begin(), text.end(), bytes.begin() + 2);
    return bytes;
}

CertificateExtension HolderExtension(const std::string& arc, const std::string& tail, const std::string& text) {
    return {arc + tail, Utf8Value(text)};
}

WallTime Wall(int year, unsigned month, unsigned day, int hour, int minute, int second) {
    using namespace std::chrono;
    return sys_days{year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}}} +
           hours{hour} + minutes{minute} + seconds{second};
}

} // namespace kalvo::testing
