// TCP transport of the virtual card to the vpcd reader driver.
#include "vpcd_link.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace kalvo::sim {

namespace {

[[noreturn]] void ThrowErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

VpcdLink::VpcdLink(std::uint16_t port, double retrySeconds) {
    // The driver listens on every interface; the card only ever talks to this machine's loopback.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string where = "cannot connect to 127.0.0.1:" + std::to_string(port) +
                              " (is pcscd running with the vpcd reader driver?)";

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(retrySeconds);
    for (;;) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0)
            ThrowErrno("socket");
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            break;
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        if (error != ECONNREFUSED || std::chrono::steady_clock::now() >= deadline)
            throw std::system_error(error, std::generic_category(), where);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    // vpcd writes the length and the payload of each message separately; without these, each side waits for
    // the other's delayed acknowledgement and an APDU costs about 48 ms instead of a tenth of a millisecond.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    AckQuickly();
}

VpcdLink::~VpcdLink() {
    Close();
}

void VpcdLink::Close() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void VpcdLink::AckQuickly() noexcept {
    // The kernel drops quick-ack mode after a while, so it is asked for again before every receive.
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

bool VpcdLink::ReadExactly(std::uint8_t* buffer, std::size_t length, const volatile std::sig_atomic_t* stop) {
    std::size_t got = 0;
    while (got < length) {
        pollfd p{fd_, POLLIN, 0};
        // A bounded wait, so that a stop request arriving between two checks is seen within 100 ms.
        const int ready = ::poll(&p, 1, 100);
        if (stop != nullptr && *stop != 0)
            return false;
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno("poll");
        }
        if (ready == 0)
            continue;
        AckQuickly();
        const ssize_t n = ::recv(fd_, buffer + got, length - got, 0);
        if (n == 0) {
            if (got != 0)
                throw std::system_error(EPROTO, std::generic_category(),
                                        "the reader hung up within a message");
            return false;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            if (errno == ECONNRESET)
                return false;
            ThrowErrno("recv");
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<Bytes> VpcdLink::Receive(const volatile std::sig_atomic_t* stop) {
    std::uint8_t header[2];
    if (!ReadExactly(header, sizeof header, stop))
        return std::nullopt;
    Bytes payload(static_cast<std::size_t>(header[0] << 8 | header[1]));
    if (!payload.empty() && !ReadExactly(payload.data(), payload.size(), stop))
        return std::nullopt;
    return payload;
}

void VpcdLink::Send(const Bytes& payload) {
    if (payload.size() > 0xFFFF)
        throw std::system_error(EMSGSIZE, std::generic_category(), "response longer than 65535 bytes");
    // One write for length and payload, so the message leaves in one segment.
    Bytes message;
    message.reserve(payload.size() + 2);
    message.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
    message.push_back(static_cast<std::uint8_t>(payload.size() & 0xFF));
    message.insert(message.end(), payload.begin(), payload.end());
    std::size_t sent = 0;
    while (sent < message.size()) {
        const ssize_t n = ::send(fd_, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno("send");
        }
        sent += static_cast<std::size_t>(n);
    }
}

} // namespace kalvo::sim
