// Whether the CA that issued a certificate is in the current user's trust stores with CA trust, and which
// programs' stores still lack it: the answer that tells a user of the card to run the installer.
#pragma once

#include "trust_store.h"

#include <cstdint>
#include <span>
#include <string>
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

struct OpenedStore;

// The issuer check of one certificate over every store of the user.
struct IssuerInStores {
    // Trusted when every store that could be read holds the issuer with CA trust (and at least one could);
    // NotInstalled when one of them lacks it; CannotTell when no store could be read or the certificate
    // cannot be read (Lacking is then empty).
    IssuerTrust Trust = IssuerTrust::CannotTell;
    // The labels (UserStore::Label) of the stores that lack the issuer, in the stores' order: the programs
    // that do not trust the certificate yet. A store without its database yet lacks every issuer.
    std::vector<std::string> Lacking;
    // The labels of the stores that could not be read (locked, broken), in the stores' order.
    std::vector<std::string> Unreadable;
};

// Answers each certificate, in order, over the given stores; a store that is not open is Unreadable.
std::vector<IssuerInStores> CheckIssuersInStores(const std::vector<OpenedStore>& stores,
                                                 const std::vector<std::vector<std::uint8_t>>& certificates);

// Finds the current user's stores (FindCurrentUserStores), opens each once and answers each certificate, in
// order. The shared database is made when missing, as Mirtan makes it; a profile without its database yet
// lacks every issuer and is not made; the profiles' databases are opened read-only.
std::vector<IssuerInStores>
CheckIssuersInUserStores(const std::vector<std::vector<std::uint8_t>>& certificates);

// CheckIssuersInUserStores' Trust alone, one per certificate in order: Trusted only when every readable store
// of the user holds the issuer.
std::vector<IssuerTrust> CheckIssuersInUserStore(const std::vector<std::vector<std::uint8_t>>& certificates);

// "zaupanja vreden", "ni nameščen", "ni mogoče ugotoviti": the word the details view and kalvo-cli print.
std::string_view IssuerTrustText(IssuerTrust trust);

} // namespace truststore
