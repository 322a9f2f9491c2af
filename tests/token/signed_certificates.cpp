// Making signed test certificates with OpenSSL.
#include "signed_certificates.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace kalvo::testing {
namespace {

// Lets a unique_ptr release the certificate through OpenSSL, also when a failed Check throws
// halfway through building one.
struct X509Free {
    void operator()(X509* x) const noexcept { X509_free(x); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

void Check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("OpenSSL: ") + what);
    }
}

// The -1 for the length makes OpenSSL read up to the terminating zero. The last two arguments
// append the entry as a new component, so the order of the calls is the order in the name.
void AddName(X509_NAME* name, const char* field, const std::string& value) {
    Check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) == 1,
          "name");
}

void AddExtension(X509* issuer, X509* subject, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer, subject, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    Check(extension != nullptr, "extension");
    // X509_add_ext stores a copy, so the extension made here still has to be freed.
    X509_add_ext(subject, extension, -1);
    X509_EXTENSION_free(extension);
}

// Version 3, a random positive serial, valid from an hour ago for a year.
Certificate NewCertificate(EVP_PKEY* subjectKey) {
    Certificate x509(X509_new());
    // X.509 counts versions from zero, so 2 means version 3, which extensions require.
    Check(x509 != nullptr && X509_set_version(x509.get(), 2) == 1, "certificate");
    unsigned char serial[12];
    Check(RAND_bytes(serial, sizeof serial) == 1, "random serial");
    // Clearing the top bit and setting the lowest keeps the first byte between 0x01 and 0x7F: 0x80
    // becomes 0x01 and 0xFF becomes 0x7F. The serial is thus never zero and always encodes in
    // exactly 12 bytes.
    serial[0] &= 0x7F;
    serial[0] |= 0x01;
    ASN1_INTEGER* number = ASN1_INTEGER_new();
    ASN1_STRING_set(number, serial, sizeof serial);
    X509_set_serialNumber(x509.get(), number);
    ASN1_INTEGER_free(number);
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), 365L * 24 * 3600);
    Check(X509_set_pubkey(x509.get(), subjectKey) == 1, "public key");
    return x509;
}

// Given a null pointer, i2d_X509 allocates the buffer itself, so it is copied out and released
// with OPENSSL_free.
TBytes DerOf(X509* x509) {
    unsigned char* der = nullptr;
    const int length = i2d_X509(x509, &der);
    Check(length > 0, "i2d_X509");
    TBytes bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

} // namespace

struct SigningCa::Key {
    EVP_PKEY* Pair = nullptr;
    Certificate Self;
    // EVP_PKEY_free accepts null, so this also holds when generating the key failed.
    ~Key() { EVP_PKEY_free(Pair); }
};

SigningCa::SigningCa(const std::string& commonName) : FKey(std::make_unique<Key>()) {
    FKey->Pair = EVP_EC_gen("P-256");
    Check(FKey->Pair != nullptr, "EC key");
    FKey->Self = NewCertificate(FKey->Pair);
    X509_NAME* name = X509_get_subject_name(FKey->Self.get());
    AddName(name, "CN", commonName);
    AddName(name, "O", "ORVA d.d.");
    AddName(name, "C", "SI");
    // Issuer and subject are the same name, as a self-signed certificate needs.
    X509_set_issuer_name(FKey->Self.get(), name);
    AddExtension(FKey->Self.get(), FKey->Self.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(FKey->Self.get(), FKey->Self.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExtension(FKey->Self.get(), FKey->Self.get(), NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers the names and extensions set above.
    // X509_sign returns the signature's length, hence the comparison with zero.
    Check(X509_sign(FKey->Self.get(), FKey->Pair, EVP_sha256()) > 0, "sign CA");
    FDer = DerOf(FKey->Self.get());
}

SigningCa::~SigningCa() = default;

TBytes SigningCa::Issue(const std::string& subjectCommonName) const {
    // The holder's key pair is never used: only the CA's signature matters here.
    EVP_PKEY* holder = EVP_EC_gen("P-256");
    Check(holder != nullptr, "EC key");
    Certificate x509 = NewCertificate(holder);
    // The certificate holds its own reference to the key, so this one can go.
    EVP_PKEY_free(holder);
    AddName(X509_get_subject_name(x509.get()), "CN", subjectCommonName);
    X509_set_issuer_name(x509.get(), X509_get_subject_name(FKey->Self.get()));
    AddExtension(FKey->Self.get(), x509.get(), NID_key_usage, "critical,digitalSignature,nonRepudiation");
    AddExtension(FKey->Self.get(), x509.get(), NID_ext_key_usage, "clientAuth,emailProtection");
    // Signed with the CA's key, to match the issuer name copied from the CA's subject.
    Check(X509_sign(x509.get(), FKey->Pair, EVP_sha256()) > 0, "sign certificate");
    return DerOf(x509.get());
}

} // namespace kalvo::testing
