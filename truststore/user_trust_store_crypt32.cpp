// The current user's trust store on Windows: the "ROOT" system store through Crypt32.
#include "crypt32_trust_store.h"
#include "user_trust_store.h"

namespace truststore {

std::unique_ptr<TrustStore> MakeUserTrustStore() {
    return std::make_unique<Crypt32TrustStore>();
}

} // namespace truststore
