// The issuer check over the user's trust stores: a store error is an answer of its own, never an exception.
#include "issuer_check.h"

#include "user_stores.h"

namespace truststore {

IssuerTrust CheckIssuer(const TrustStore& store, std::span<const std::uint8_t> certificateDer) {
    try {
        return store.HoldsTrustedIssuerOf(certificateDer) ? IssuerTrust::Trusted : IssuerTrust::NotInstalled;
    } catch (const StoreError&) {
        return IssuerTrust::CannotTell;
    }
}

std::vector<IssuerInStores> CheckIssuersInStores(const std::vector<OpenedStore>& stores,
                                                 const std::vector<std::vector<std::uint8_t>>& certificates) {
    std::vector<IssuerInStores> answers;
    answers.reserve(certificates.size());
    for (const std::vector<std::uint8_t>& der : certificates) {
        IssuerInStores answer;
        bool anyRead = false;
        bool unreadableCertificate = false;
        for (const OpenedStore& store : stores) {
            if (!store.IsOpen()) {
                answer.Unreadable.push_back(store.Store.Label);
                continue;
            }
            switch (CheckIssuer(*store.Trust, der)) {
            case IssuerTrust::Trusted:
                anyRead = true;
                break;
            case IssuerTrust::NotInstalled:
                anyRead = true;
                answer.Lacking.push_back(store.Store.Label);
                break;
            case IssuerTrust::CannotTell:
                // The store opened, so the certificate is what could not be read; no store can answer for it.
                unreadableCertificate = true;
                break;
            }
        }
        if (unreadableCertificate) {
            answer.Trust = IssuerTrust::CannotTell;
            answer.Lacking.clear();
        } else if (!answer.Lacking.empty()) {
            answer.Trust = IssuerTrust::NotInstalled;
        } else if (anyRead) {
            answer.Trust = IssuerTrust::Trusted;
        }
        answers.push_back(std::move(answer));
    }
    return answers;
}

std::vector<IssuerInStores>
CheckIssuersInUserStores(const std::vector<std::vector<std::uint8_t>>& certificates) {
    // The shared database is made when missing, as Mirtan makes it (so that a store that cannot be made
    // answers CannotTell). A profile without its database yet holds no CA: it lacks every issuer without
    // being made here. The profiles' databases open read-only, so that the check writes nothing into a
    // browser's store.
    struct Absent final : TrustStore {
        void Open() override {}
        bool Contains(std::span<const std::uint8_t>) const override { return false; }
        void Import(std::span<const std::uint8_t>) override { throw StoreError("the store does not exist"); }
        bool HoldsTrustedIssuerOf(std::span<const std::uint8_t>) const override { return false; }
    };
    const std::vector<OpenedStore> stores =
        OpenUserStores(FindCurrentUserStores(), [](const UserStore& store) -> std::unique_ptr<TrustStore> {
            if (store.CreateWhenMissing) {
                return MakeTrustStore(store);
            }
            if (!StoreDatabaseExists(store)) {
                return std::make_unique<Absent>();
            }
            return MakeReadOnlyTrustStore(store);
        });
    return CheckIssuersInStores(stores, certificates);
}

std::vector<IssuerTrust> CheckIssuersInUserStore(const std::vector<std::vector<std::uint8_t>>& certificates) {
    std::vector<IssuerTrust> answers;
    for (const IssuerInStores& answer : CheckIssuersInUserStores(certificates)) {
        answers.push_back(answer.Trust);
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
