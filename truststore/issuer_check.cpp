// The issuer check over the trust store: a store error is an answer of its own, never an exception.
#include "issuer_check.h"

#include "user_trust_store.h"

namespace truststore {

IssuerTrust CheckIssuer(const TrustStore& store, std::span<const std::uint8_t> certificateDer) {
    try {
        return store.HoldsTrustedIssuerOf(certificateDer) ? IssuerTrust::Trusted : IssuerTrust::NotInstalled;
    } catch (const StoreError&) {
        return IssuerTrust::CannotTell;
    }
}

std::vector<IssuerTrust> CheckIssuersInUserStore(const std::vector<std::vector<std::uint8_t>>& certificates) {
    const std::unique_ptr<TrustStore> store = MakeUserTrustStore();
    try {
        store->Open();
    } catch (const StoreError&) {
        return std::vector<IssuerTrust>(certificates.size(), IssuerTrust::CannotTell);
    }
    std::vector<IssuerTrust> answers;
    answers.reserve(certificates.size());
    for (const std::vector<std::uint8_t>& der : certificates) {
        answers.push_back(CheckIssuer(*store, der));
    }
    return answers;
}

std::string_view IssuerTrustText(IssuerTrust trust) {
    switch (trust) {
    case IssuerTrust::Trusted:
        return "zaupanja vreden";
    case IssuerTrust::NotInstalled:
        return "ni nameščen";
    case IssuerTrust::CannotTell:
        break;
    }
    return "ni mogoče ugotoviti";
}

} // namespace truststore
