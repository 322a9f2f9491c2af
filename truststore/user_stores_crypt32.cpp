// The user's stores on Windows: the current user's "ROOT" store, which Windows' own programs and the browsers
// built on its certificate functions read.
#include "crypt32_trust_store.h"
#include "user_stores.h"

namespace truststore {

std::vector<UserStore> FindUserStores(const std::filesystem::path& /*home*/) {
    return {UserStore{"Windows (shramba ROOT)", "ROOT", false}};
}

std::vector<UserStore> FindCurrentUserStores() {
    return FindUserStores(std::filesystem::path());
}

std::unique_ptr<TrustStore> MakeTrustStore(const UserStore& /*store*/) {
    return std::make_unique<Crypt32TrustStore>();
}

std::unique_ptr<TrustStore> MakeReadOnlyTrustStore(const UserStore& /*store*/) {
    // Opening the store writes nothing; only Import does.
    return std::make_unique<Crypt32TrustStore>();
}

bool StoreDatabaseExists(const UserStore& /*store*/) {
    return true;
}

} // namespace truststore
