// Wiping secrets on Windows: SecureZeroMemory writes through a volatile pointer, so it is never optimised
// away.
#include "secure_wipe.h"

#include <windows.h>

namespace kalvo {

void SecureWipe(void* data, std::size_t size) noexcept {
    if (size > 0) {
        SecureZeroMemory(data, size);
    }
}

} // namespace kalvo
