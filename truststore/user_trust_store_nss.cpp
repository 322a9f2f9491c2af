// The current user's trust store on Linux: NSS's database where Chromium keeps it.
#include "nss_trust_store.h"
#include "user_trust_store.h"

namespace truststore {

std::unique_ptr<TrustStore> MakeUserTrustStore() {
    return std::make_unique<NssTrustStore>(NssTrustStore::DefaultDirectory());
}

} // namespace truststore
