// The trusted-root store: look a certificate up by SHA-1, import a root with CA trust (an intermediate
// without), find a certificate's trusted issuer. Free of Qt, so that Kalvo and a Windows build can link the
// store library without the installer's job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>

namespace truststore {

inline constexpr std::size_t kSha1Length = 20;

// Any failure of a store; what() is the text (UTF-8) shown after "Izjema : ".
class StoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Import's failure when the user, asked by the system whether to trust the new root (Windows asks before a
// root goes into the current user's store), said no: nothing was added, and asking again is the user's
// choice.
class ImportDeclined : public StoreError {
public:
    using StoreError::StoreError;
};

class TrustStore {
public:
    virtual ~TrustStore() = default;

    // Opens the store when it is not open yet and takes a fresh index of its certificates, so that
    // each run sees what other programs changed since. Throws StoreError.
    virtual void Open() = 0;
    // True when the store holds a trusted CA certificate with this SHA-1, or an intermediate CA kept as
    // Import keeps one; a value that is not kSha1Length bytes long is never held. Throws StoreError when the
    // store is not open.
    virtual bool Contains(std::span<const std::uint8_t> sha1) const = 0;
    // Adds the DER certificate as what JudgeCa (ca_use.h) says it is: a root as a trusted root, an
    // intermediate without trust of its own (NSS) or among the intermediates (Windows' "CA"). Throws
    // StoreError, also for a certificate that JudgeCa refuses.
    virtual void Import(std::span<const std::uint8_t> der) = 0;
    // True when the store holds, trusted as a CA as Import trusts it, a certificate that issued this DER
    // certificate: its subject is the certificate's issuer and its key verifies the certificate's signature
    // (a renewed CA keeps its name and changes its key); or an intermediate CA that issued it and that such a
    // CA issued, through a few links. Throws StoreError when the store is not open or the certificate cannot
    // be read.
    virtual bool HoldsTrustedIssuerOf(std::span<const std::uint8_t> der) const = 0;
};

} // namespace truststore
