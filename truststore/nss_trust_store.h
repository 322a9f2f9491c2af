// One NSS certificate database on Linux: the shared one in ~/.pki/nssdb (Chromium's), or a Firefox or
// Thunderbird profile's.
#pragma once

#include "trust_store.h"

#include <memory>
#include <string>
#include <unordered_set>

struct PK11SlotInfoStr;

namespace truststore {

class NssLibrary;

// Several stores may be open at once in one process: each is a database slot of its own in the one NSS that
// the process shares, so that every lookup and import reaches its own database.
class NssTrustStore final : public TrustStore {
public:
    struct Options {
        // The folder is made when missing (the shared database); otherwise a missing folder fails Open.
        bool createFolder = true;
        // Opened read-only: nothing is written, not even a new database's empty password; Import throws.
        bool readOnly = false;
    };

    // directory: the database folder, without the "sql:" prefix. NSS makes cert9.db and key4.db in an
    // existing folder that has none yet, unless read-only.
    explicit NssTrustStore(std::string directory) : NssTrustStore(std::move(directory), Options{}) {}
    NssTrustStore(std::string directory, Options options);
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
    Options options_;
    std::shared_ptr<NssLibrary> nss_;
    PK11SlotInfoStr* slot_ = nullptr;
    // SHA-1 of every certificate trusted as a CA for TLS, read from NSS's trust objects once per Open
    // so that a long list costs one pass over the database instead of one search per entry.
    std::unordered_set<std::string> trusted_;
    // SHA-1 of every intermediate CA held without trust, as Import keeps one: held, though it anchors
    // nothing.
    std::unordered_set<std::string> intermediates_;
};

} // namespace truststore
