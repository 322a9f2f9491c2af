// The PKCS#11 certificate objects made from the certificate files of a card.
#pragma once

#include "apdu_channel.h"

#include <map>
#include <p11-kit/pkcs11.h>
#include <string>

namespace kalvo::gclib {

using Attributes = std::map<CK_ATTRIBUTE_TYPE, Bytes>;

// An X.509 certificate object: class, certificate type, value, label (the subject's common name, or
// "Certificate" and the file id when it has none), id (the file id), subject, issuer and serial number as
// DER.
Attributes CertificateAttributes(const Bytes& der, std::uint16_t fid);

// True when every attribute of the template is present with the same value.
bool Matches(const Attributes& object, const CK_ATTRIBUTE* templ, CK_ULONG count);

// C_GetAttributeValue over one object, with the standard's answers for unknown types and short buffers.
CK_RV CopyAttributes(const Attributes& object, CK_ATTRIBUTE* templ, CK_ULONG count);

} // namespace kalvo::gclib
