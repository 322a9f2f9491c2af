// The current user's CAs on Windows through Crypt32: self-signed ones in the "ROOT" system store (trusted),
// intermediate ones in the "CA" system store (used to build chains up to a root, never trusted on their own).
#pragma once

#include "trust_store.h"

#include <string>
#include <unordered_set>

namespace truststore {

class Crypt32TrustStore final : public TrustStore {
public:
    Crypt32TrustStore() = default;
    ~Crypt32TrustStore() override;
    Crypt32TrustStore(const Crypt32TrustStore&) = delete;
    Crypt32TrustStore& operator=(const Crypt32TrustStore&) = delete;

    // Opens both stores and indexes the SHA-1 of every certificate in them.
    void Open() override;
    // True when "ROOT" or "CA" holds the certificate.
    bool Contains(std::span<const std::uint8_t> sha1) const override;
    // A self-signed certificate goes into "ROOT", which makes Windows ask the user to confirm it; a refusal
    // throws ImportDeclined. Any other certificate goes into "CA", which asks nothing.
    void Import(std::span<const std::uint8_t> der) override;
    // True when the chain of issuers, each found by its name and the key that verifies the signature, reaches
    // a certificate of "ROOT" through at most a few certificates of "CA".
    bool HoldsTrustedIssuerOf(std::span<const std::uint8_t> der) const override;

private:
    void* root_ = nullptr; // HCERTSTORE, kept opaque so that this header needs no <windows.h>
    void* ca_ = nullptr;
    // SHA-1 of every certificate in either store, taken once per Open.
    std::unordered_set<std::string> index_;
};

} // namespace truststore
