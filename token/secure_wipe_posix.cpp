// Wiping secrets with OpenSSL, which the Linux build links anyway.
#include "secure_wipe.h"

#include <openssl/crypto.h>

namespace kalvo {

void SecureWipe(void* data, std::size_t size) noexcept {
    if (size > 0) {
        OPENSSL_cleanse(data, size);
    }
}

} // namespace kalvo
