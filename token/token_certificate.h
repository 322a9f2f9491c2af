// TokenCertificate: the fields of an X.509 certificate that the report shows, read with OpenSSL on Linux
// (x509_openssl.cpp) and with Crypt32 on Windows (x509_crypt32.cpp).
#pragma once

#include "bytes.h"
#include "wall_time.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace kalvo {

struct CertificateExtension {
    std::string Oid; // dotted decimal, "2.5.29.15"
    TBytes Value;    // the content octets of extnValue
};

struct TokenCertificate {
    TBytes Value;
    std::string SubjectCommonName;
    std::string IssuerCommonName;
    std::string IssuerOrganization;
    std::string IssuerCountry;
    WallTime NotBefore{};
    WallTime NotAfter{};
    std::vector<CertificateExtension> Extensions;
};

// Parses one DER certificate; trailing bytes after it are refused. Throws StorageError(kInvalidCertificate).
TokenCertificate ParseTokenCertificate(TBytes der);

} // namespace kalvo
