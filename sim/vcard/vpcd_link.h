// The card's end of the vsmartcard virtual reader protocol: a TCP client of 127.0.0.1 exchanging
// length-prefixed messages.
#pragma once

#include "card_profile.h"

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>

namespace kalvo::sim {

// Control bytes that the reader sends as one-byte messages.
enum class ReaderControl : std::uint8_t { PowerOff = 0x00, PowerOn = 0x01, Reset = 0x02, GetAtr = 0x04 };

class VpcdLink {
public:
    // Connecting inserts the card. Retries a refused connection until retrySeconds have passed.
    // Throws std::system_error naming the address when it cannot connect.
    VpcdLink(std::uint16_t port, double retrySeconds);
    ~VpcdLink();
    VpcdLink(const VpcdLink&) = delete;
    VpcdLink& operator=(const VpcdLink&) = delete;

    // The next message from the reader; nullopt when the reader hung up or *stop became non-zero.
    // Throws std::system_error on a socket error or a broken message.
    std::optional<Bytes> Receive(const volatile std::sig_atomic_t* stop);
    void Send(const Bytes& payload);
    // Closing the socket removes the card.
    void Close() noexcept;

private:
    bool ReadExactly(std::uint8_t* buffer, std::size_t length, const volatile std::sig_atomic_t* stop);
    void AckQuickly() noexcept;

    int fd_ = -1;
};

} // namespace kalvo::sim
