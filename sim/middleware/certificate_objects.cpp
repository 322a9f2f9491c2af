// Certificate objects: their attributes from the DER certificate, template matching and attribute copying.
#include "certificate_objects.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <openssl/x509.h>

namespace kalvo::gclib {

namespace {

// Builds the PKCS#11 attributes of a certificate and answers searches and reads against them.
// Values are stored as the raw bytes a caller would see, numbers in native size and byte order, so
// Matches can compare with memcmp and CopyAttributes can copy without knowing an attribute's type.
// CertificateAttributes fills the map that the other two look up by type.
Bytes Ulong(CK_ULONG value) {
    Bytes b(sizeof value);
    std::memcpy(b.data(), &value, sizeof value);
    return b;
}

Bytes Bool(bool value) {
    return {static_cast<std::uint8_t>(value ? CK_TRUE : CK_FALSE)};
}

template <typename T, int (*Encode)(const T*, unsigned char**)> Bytes Der(const T* item) {
    if (item == nullptr)
        return {};
    // The first call only measures and the second writes, moving p forward; a failed or empty
    // encoding yields no bytes.
    const int n = Encode(item, nullptr);
    if (n <= 0)
        return {};
    Bytes out(static_cast<std::size_t>(n));
    unsigned char* p = out.data();
    Encode(item, &p);
    return out;
}

std::string CommonName(const X509_NAME* name) {
    const int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (i < 0)
        return {};
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, value);
    if (n < 0)
        return {};
    std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(n));
    OPENSSL_free(utf8);
    return text;
}

} // namespace

Attributes CertificateAttributes(const Bytes& der, std::uint16_t fid) {
    Attributes a;
    a[CKA_CLASS] = Ulong(CKO_CERTIFICATE);
    a[CKA_CERTIFICATE_TYPE] = Ulong(CKC_X_509);
    a[CKA_TOKEN] = Bool(true);
    a[CKA_PRIVATE] = Bool(false);
    a[CKA_MODIFIABLE] = Bool(false);
    a[CKA_TRUSTED] = Bool(false);
    a[CKA_VALUE] = der;
    // High byte first: 0x0A1B gives the bytes 0A 1B.
    a[CKA_ID] = {static_cast<std::uint8_t>(fid >> 8), static_cast<std::uint8_t>(fid & 0xFF)};

    char fallback[24];
    std::snprintf(fallback, sizeof fallback, "Certificate %04X", fid);
    std::string label = fallback;
    // d2i_X509 advances the pointer it is given, so it gets a copy. If parsing fails, subject,
    // issuer and serial number stay absent and the label remains the fallback, such as
    // "Certificate 0A1B".
    const unsigned char* p = der.data();
    // A file that holds no certificate is still shown: its value is what the card holds, and the reader of it
    // decides what to make of that.
    std::unique_ptr<X509, decltype(&X509_free)> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())),
                                                     X509_free);
    if (cert) {
        a[CKA_SUBJECT] = Der<X509_NAME, i2d_X509_NAME>(X509_get_subject_name(cert.get()));
        a[CKA_ISSUER] = Der<X509_NAME, i2d_X509_NAME>(X509_get_issuer_name(cert.get()));
        a[CKA_SERIAL_NUMBER] = Der<ASN1_INTEGER, i2d_ASN1_INTEGER>(X509_get0_serialNumber(cert.get()));
        if (const std::string cn = CommonName(X509_get_subject_name(cert.get())); !cn.empty())
            label = cn;
    }
    a[CKA_LABEL] = Bytes(label.begin(), label.end());
    return a;
}

// An empty template matches every object, as the loop then has nothing to reject.
bool Matches(const Attributes& object, const CK_ATTRIBUTE* templ, CK_ULONG count) {
    for (CK_ULONG i = 0; i < count; ++i) {
        const auto it = object.find(templ[i].type);
        // The lengths must agree before memcmp, which could otherwise read past the shorter value.
        if (it == object.end() || it->second.size() != templ[i].ulValueLen)
            return false;
        if (templ[i].ulValueLen != 0 &&
            (templ[i].pValue == nullptr ||
             std::memcmp(it->second.data(), templ[i].pValue, templ[i].ulValueLen) != 0))
            return false;
    }
    return true;
}

// An error on one entry does not stop the loop: the others are still filled, and the last error is
// returned. For a 5-byte value, a null pValue gets the length 5, a 3-byte buffer gets
// CK_UNAVAILABLE_INFORMATION and CKR_BUFFER_TOO_SMALL, and an 8-byte buffer gets the data and the
// length 5.
CK_RV CopyAttributes(const Attributes& object, CK_ATTRIBUTE* templ, CK_ULONG count) {
    CK_RV rv = CKR_OK;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_ATTRIBUTE& t = templ[i];
        const auto it = object.find(t.type);
        if (it == object.end()) {
            t.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_TYPE_INVALID;
        } else if (t.pValue == nullptr) {
            t.ulValueLen = it->second.size();
        } else if (t.ulValueLen < it->second.size()) {
            t.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_BUFFER_TOO_SMALL;
        } else {
            if (!it->second.empty())
                std::memcpy(t.pValue, it->second.data(), it->second.size());
            t.ulValueLen = it->second.size();
        }
    }
    return rv;
}

} // namespace kalvo::gclib
