// Pkcs11Storage's certificates read and parsed, in a file of their own: a program whose commands open the
// module but show no certificate (kalvo-cli readers, status, watch) then links no X.509 reader, and so maps
// no libcrypto.
#include "token_certificate.h"
#include "token_error.h"
#include "token_storage.h"

#include <string>

namespace kalvo {

const TokenCertificate& Pkcs11Storage::Certificate(int position) {
    if (position < 0 || position >= CertificateCount()) {
        throw StorageError(std::string(kIndexOutOfBounds));
    }
    CertificateEntry& entry = certificates_[static_cast<std::size_t>(position)];
    if (!entry.Parsed) {
        CK_ATTRIBUTE attribute{CKA_VALUE, nullptr, 0};
        CK_RV rv = Functions().C_GetAttributeValue(entry.Session, entry.Object, &attribute, 1);
        if (rv == CKR_OK && attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION) {
            rv = CKR_ATTRIBUTE_SENSITIVE;
        }
        if (rv == CKR_OK && attribute.ulValueLen > kMaxCertificateSize) {
            throw TokenLimitError("certificate of " + std::to_string(attribute.ulValueLen) +
                                      " bytes (limit " + std::to_string(kMaxCertificateSize) + ")",
                                  "C_GetAttributeValue");
        }
        TBytes value;
        if (rv == CKR_OK) {
            value.resize(attribute.ulValueLen);
            attribute.pValue = value.data();
            rv = Functions().C_GetAttributeValue(entry.Session, entry.Object, &attribute, 1);
        }
        if (rv != CKR_OK) {
            throw TokenError(rv, "C_GetAttributeValue");
        }
        if (attribute.ulValueLen > value.size()) {
            throw TokenLimitError(std::to_string(attribute.ulValueLen) + " bytes for a buffer of " +
                                      std::to_string(value.size()),
                                  "C_GetAttributeValue");
        }
        value.resize(attribute.ulValueLen);
        entry.Parsed = ParseTokenCertificate(std::move(value));
    }
    return *entry.Parsed;
}

} // namespace kalvo
