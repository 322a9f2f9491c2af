// Wiping secrets on POSIX: glibc's explicit_bzero is a store the compiler may not drop, and it needs no
// library of its own, so a program that holds a PIN but reads no certificate maps no libcrypto for it.
#include "secure_wipe.h"

#include <string.h>

namespace kalvo {

void SecureWipe(void* data, std::size_t size) noexcept {
    if (size > 0) {
        ::explicit_bzero(data, size);
    }
}

} // namespace kalvo
