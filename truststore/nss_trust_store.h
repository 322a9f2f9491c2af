// The current user's trusted roots on Linux: an NSS certificate database (the one Chromium reads).
#pragma once

#include "trust_store.h"

#include <string>
#include <unordered_set>

struct NSSInitContextStr;

namespace truststore {

class NssTrustStore final : public TrustStore {
public:
    // directory: the database folder, without the "sql:" prefix; created when missing.
    explicit NssTrustStore(std::string directory);
    ~NssTrustStore() override;
    NssTrustStore(const NssTrustStore&) = delete;
    NssTrustStore& operator=(const NssTrustStore&) = delete;

    // $HOME/.pki/nssdb
    static std::string DefaultDirectory();

    void Open() override;
    bool Contains(std::span<const std::uint8_t> sha1) const override;
    void Import(std::span<const std::uint8_t> der) override;
    bool HoldsTrustedIssuerOf(std::span<const std::uint8_t> der) const override;

private:
    void RequireOpen() const;
    void Index();

    std::string directory_;
    NSSInitContextStr* context_ = nullptr;
    // SHA-1 of every certificate trusted as a CA for TLS, read from NSS's trust objects once per Open
    // so that a long list costs one pass over the database instead of one search per entry.
    std::unordered_set<std::string> trusted_;
};

} // namespace truststore
