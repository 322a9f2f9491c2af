// Certificates that really are signed, made with OpenSSL (Linux): a CA and the certificates it issues, for
// the issuer check, which verifies signatures.
#pragma once

#include "token_certificate.h"

#include <memory>
#include <string>

namespace kalvo::testing {

class SigningCa {
public:
    // A new EC P-256 key and a self-signed CA certificate (CA:TRUE, keyCertSign) named
    // "CN=<commonName>, O=ORVA d.d., C=SI": two CAs with one name differ in their keys alone.
    explicit SigningCa(const std::string& commonName);
    ~SigningCa();
    SigningCa(const SigningCa&) = delete;
    SigningCa& operator=(const SigningCa&) = delete;

    const TBytes& Der() const { return FDer; }
    // A certificate for "CN=<subjectCommonName>" valid a year from now, issued and signed by this CA.
    TBytes Issue(const std::string& subjectCommonName) const;

private:
    struct Key;
    std::unique_ptr<Key> FKey;
    TBytes FDer;
};

} // namespace kalvo::testing
