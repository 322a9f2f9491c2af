// The current user's trusted roots on Windows: the "ROOT" system store through Crypt32.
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

    void Open() override;
    bool Contains(std::span<const std::uint8_t> sha1) const override;
    void Import(std::span<const std::uint8_t> der) override;
    bool HoldsTrustedIssuerOf(std::span<const std::uint8_t> der) const override;

private:
    void* store_ = nullptr; // HCERTSTORE, kept opaque so that this header needs no <windows.h>
    // SHA-1 of every certificate in the store, taken once per Open.
    std::unordered_set<std::string> index_;
};

} // namespace truststore
