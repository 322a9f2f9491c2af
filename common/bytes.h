// A byte array: APDUs, ATRs, certificates and PKCS#11 attribute values, in the card and token layers alike.
#pragma once

#include <cstdint>
#include <vector>

namespace kalvo {

using TBytes = std::vector<std::uint8_t>;

} // namespace kalvo
