// Whether the CA that issued a certificate is in the current user's trust store with CA trust: the answer
// that tells a user of the card to run the installer.
#pragma once

#include "trust_store.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace truststore {

enum class IssuerTrust : std::uint8_t {
    Trusted,      // the issuer's certificate is in the store with CA trust
    NotInstalled, // the store opened and does not hold it
    CannotTell,   // no store could be opened (or the certificate could not be read)
};

// Looks the issuer of one DER certificate up in an opened store.
IssuerTrust CheckIssuer(const TrustStore& store, std::span<const std::uint8_t> certificateDer);

// Opens the user's own store (MakeUserTrustStore) once and answers for each certificate, in order; every
// answer is CannotTell when the store cannot be opened.
std::vector<IssuerTrust> CheckIssuersInUserStore(const std::vector<std::vector<std::uint8_t>>& certificates);

// "zaupanja vreden", "ni nameščen", "ni mogoče ugotoviti": the word the details view and kalvo-cli print.
std::string_view IssuerTrustText(IssuerTrust trust);

} // namespace truststore
