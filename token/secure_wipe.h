// Wiping secrets from memory in a way the optimiser may not drop as a dead store: one file per platform
// (explicit_bzero, SecureZeroMemory).
#pragma once

#include <cstddef>

namespace kalvo {

void SecureWipe(void* data, std::size_t size) noexcept;

} // namespace kalvo
