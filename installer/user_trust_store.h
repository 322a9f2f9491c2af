// The platform's trust store of the current user, as the program (not the tests) opens it.
#pragma once

#ifdef _WIN32
#include "crypt32_trust_store.h"
#else
#include "nss_trust_store.h"
#endif

#include <memory>

namespace mirtan {

inline std::unique_ptr<TrustStore> MakeUserTrustStore() {
#ifdef _WIN32
    return std::make_unique<Crypt32TrustStore>();
#else
    return std::make_unique<NssTrustStore>(NssTrustStore::DefaultDirectory());
#endif
}

} // namespace mirtan
