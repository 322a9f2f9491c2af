// The platform's trust store of the current user, as the programs (not the tests) open it: one file per
// platform (user_trust_store_nss.cpp, user_trust_store_crypt32.cpp).
#pragma once

#include "trust_store.h"

#include <memory>

namespace truststore {

// NSS's database in ~/.pki/nssdb on Linux, the current user's "ROOT" store on Windows; not opened yet.
std::unique_ptr<TrustStore> MakeUserTrustStore();

} // namespace truststore
