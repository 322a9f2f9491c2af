// The one thing the middleware needs from a card connection: send a command APDU, get the response back.
#pragma once

#include <cstdint>
#include <vector>

namespace kalvo::gclib {

using Bytes = std::vector<std::uint8_t>;

struct ApduResponse {
    // 0 when the exchange itself succeeded; otherwise the PC/SC error and neither data nor status word.
    std::int64_t transportError = 0;
    Bytes data;
    std::uint16_t sw = 0;
};

class ApduChannel {
public:
    virtual ~ApduChannel() = default;
    virtual ApduResponse Transmit(const Bytes& command) = 0;
};

} // namespace kalvo::gclib
