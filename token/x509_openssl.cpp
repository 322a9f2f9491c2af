// Reading the report's certificate fields with OpenSSL (Linux).
#include "token_certificate.h"
#include "token_error.h"

#include <ctime>
#include <memory>
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

namespace kalvo {
namespace {

// Turns a DER certificate into a TokenCertificate with names, validity times and the raw value of
// every extension. ParseTokenCertificate decodes the bytes, copies each field out of the X509
// through the helpers and finally moves the DER itself into the record. A field that fails to
// decode throws, so the caller never gets a partly filled record.
struct X509Free {
    void operator()(X509* x) const noexcept { X509_free(x); }
};

[[noreturn]] void Invalid() {
    throw StorageError(std::string(kInvalidCertificate));
}

// The last attribute of the type counts; each is decoded from its own ASN.1 string type to UTF-8.
std::string NameAttribute(const X509_NAME* name, int nid) {
    int found = -1;
    // Each search resumes after pos, so -1 starts at the first entry and a negative answer ends
    // the loop.
    for (int pos = X509_NAME_get_index_by_NID(name, nid, -1); pos >= 0;
         pos = X509_NAME_get_index_by_NID(name, nid, pos)) {
        found = pos;
    }
    // A missing attribute is no error and gives an empty string; one that is present but cannot be
    // converted throws.
    if (found < 0) {
        return {};
    }
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, found));
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0) {
        Invalid();
    }
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
    OPENSSL_free(utf8);
    return text;
}

WallTime AsWritten(const ASN1_TIME* time) {
    std::tm tm{};
    // OpenSSL takes a null time to mean the current time, so null must be caught before the call.
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1) {
        Invalid();
    }
    using namespace std::chrono;
    // std::tm counts years from 1900 and months from 0: March 2031 arrives as 131 and 2.
    const year_month_day date{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                              day{static_cast<unsigned>(tm.tm_mday)}};
    return sys_days{date} + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
}

std::string OidText(const ASN1_OBJECT* object) {
    std::string text(80, '\0');
    int needed = OBJ_obj2txt(text.data(), static_cast<int>(text.size()), object, 1);
    if (needed < 0) {
        Invalid();
    }
    // The length leaves out the terminator, so 79 characters fit in the first buffer; 80 lead to a
    // second call with 81 bytes.
    if (static_cast<std::size_t>(needed) >= text.size()) {
        text.assign(static_cast<std::size_t>(needed) + 1, '\0');
        needed = OBJ_obj2txt(text.data(), static_cast<int>(text.size()), object, 1);
    }
    text.resize(static_cast<std::size_t>(needed));
    return text;
}

} // namespace

TokenCertificate ParseTokenCertificate(TBytes der) {
    const unsigned char* cursor = der.data();
    std::unique_ptr<X509, X509Free> x509(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    // After decoding, cursor stands just past the certificate; any bytes left over make the input
    // invalid.
    if (!x509 || cursor != der.data() + der.size()) {
        Invalid();
    }
    TokenCertificate cert;
    const X509_NAME* subject = X509_get_subject_name(x509.get());
    const X509_NAME* issuer = X509_get_issuer_name(x509.get());
    cert.SubjectCommonName = NameAttribute(subject, NID_commonName);
    cert.IssuerCommonName = NameAttribute(issuer, NID_commonName);
    cert.IssuerOrganization = NameAttribute(issuer, NID_organizationName);
    cert.IssuerCountry = NameAttribute(issuer, NID_countryName);
    cert.NotBefore = AsWritten(X509_get0_notBefore(x509.get()));
    cert.NotAfter = AsWritten(X509_get0_notAfter(x509.get()));
    const int count = X509_get_ext_count(x509.get());
    for (int i = 0; i < count; ++i) {
        const X509_EXTENSION* ext = X509_get_ext(x509.get(), i);
        const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(ext));
        const unsigned char* bytes = ASN1_STRING_get0_data(value);
        // The value is copied because its bytes belong to x509. Extensions keep the certificate's
        // order, repeated ones included.
        cert.Extensions.push_back({OidText(X509_EXTENSION_get_object(const_cast<X509_EXTENSION*>(ext))),
                                   TBytes(bytes, bytes + ASN1_STRING_length(value))});
    }
    // Moved last, since the decoding and the end check above still read der.
    cert.Value = std::move(der);
    return cert;
}

} // namespace kalvo
