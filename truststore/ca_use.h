// What a CA certificate can be in a trust store, decided from what it says of itself: the one decision that
// Mirtan's job and each platform's store share.
#pragma once

#include <cstdint>
#include <string_view>

namespace truststore {

// What a certificate says of itself, as each platform's certificate reader finds it.
struct CaFacts {
    bool basicConstraintsCa = false; // its basic constraints say CA:TRUE
    bool hasKeyUsage = false;        // it has a key usage extension
    bool keyCertSign = false;        // ... and that names keyCertSign
    bool selfIssued = false;         // its issuer is itself: a root, not an intermediate
    std::int64_t notBefore = 0;      // seconds since 1970-01-01 UTC
    std::int64_t notAfter = 0;
};

enum class CaUse : std::uint8_t {
    Root,         // a trusted root: the "ROOT" store, or CA trust in an NSS database
    Intermediate, // stored without trust (NSS) or in the "CA" store (Windows): it helps build a chain, and
                  // anchors nothing of its own
    NotCa,        // refused: no basic constraints CA:TRUE
    Expired,      // refused: past its notAfter
    NotYetValid,  // refused: before its notBefore
    CannotSign,   // refused: a key usage without keyCertSign, so that no certificate it signed verifies
};

// The use of a certificate with these facts at `now` (seconds since 1970-01-01 UTC), the refusals in the
// order above. A CA that cannot anchor anything at all is refused rather than stored: it would only count as
// installed. JudgeCa({.basicConstraintsCa = true, .selfIssued = true, .notBefore = 0, .notAfter = 2}, 1) ==
// CaUse::Root
CaUse JudgeCa(const CaFacts& facts, std::int64_t now);

// In English, for the store's and the job's messages: "a root", "an intermediate", "not a CA certificate (no
// basic constraints CA:TRUE)", "expired", "not valid yet", "not allowed to sign certificates (its key usage
// lacks keyCertSign)".
std::string_view CaUseText(CaUse use);

// True for Root and Intermediate.
constexpr bool IsStored(CaUse use) {
    return use == CaUse::Root || use == CaUse::Intermediate;
}

} // namespace truststore
