// The decision table of a CA certificate's use.
#include "ca_use.h"

namespace truststore {

CaUse JudgeCa(const CaFacts& facts, std::int64_t now) {
    if (!facts.basicConstraintsCa) {
        return CaUse::NotCa;
    }
    if (now > facts.notAfter) {
        return CaUse::Expired;
    }
    if (now < facts.notBefore) {
        return CaUse::NotYetValid;
    }
    // Without a key usage extension a key may do anything (RFC 5280, 4.2.1.3).
    if (facts.hasKeyUsage && !facts.keyCertSign) {
        return CaUse::CannotSign;
    }
    return facts.selfIssued ? CaUse::Root : CaUse::Intermediate;
}

std::string_view CaUseText(CaUse use) {
    switch (use) {
    case CaUse::Root:
        return "a root";
    case CaUse::Intermediate:
        return "an intermediate";
    case CaUse::NotCa:
        return "not a CA certificate (no basic constraints CA:TRUE)";
    case CaUse::Expired:
        return "expired";
    case CaUse::NotYetValid:
        return "not valid yet";
    case CaUse::CannotSign:
        break;
    }
    return "not allowed to sign certificates (its key usage lacks keyCertSign)";
}

} // namespace truststore
