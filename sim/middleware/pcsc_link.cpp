// PC/SC access of the simulated middleware, straight through pcsc-lite as a vendor's middleware does.
#include "pcsc_link.h"

#include <PCSC/pcsclite.h>
#include <algorithm>
#include <array>

namespace kalvo::gclib {

// Keeps one PC/SC context that is made on first use and replaced after pcscd fails, and opens card
// connections from it. Readers and Status ask Handle for the context before a query and pass a
// failing result to Forget, which may drop the context so that the next call establishes another.
// A CardConnection takes the handle once, connects and begins a transaction. Transmit then works
// on that card handle until the first transport error, which is stored and answered from then on.
PcscContext::~PcscContext() {
    Release();
}

void PcscContext::Release() {
    if (valid_)
        SCardReleaseContext(context_);
    valid_ = false;
    context_ = 0;
}

SCARDCONTEXT PcscContext::Handle() {
    // A context that pcscd no longer knows is released here and replaced within the same call.
    if (valid_ && SCardIsValidContext(context_) != SCARD_S_SUCCESS)
        Release();
    if (!valid_)
        valid_ = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_) == SCARD_S_SUCCESS;
    return valid_ ? context_ : 0;
}

// Other errors, such as there being no readers, leave the context in use.
void PcscContext::Forget(LONG rv) {
    if (rv == SCARD_E_NO_SERVICE || rv == SCARD_F_COMM_ERROR || rv == SCARD_E_INVALID_HANDLE)
        Release();
}

std::vector<std::string> PcscContext::Readers() {
    std::vector<std::string> names;
    const SCARDCONTEXT context = Handle();
    if (context == 0)
        return names;
    DWORD size = 0;
    // Without a buffer the call only tells the length; the second call fills a string of that
    // size.
    LONG rv = SCardListReaders(context, nullptr, nullptr, &size);
    if (rv != SCARD_S_SUCCESS) {
        Forget(rv);
        return names;
    }
    std::string multi(size, '\0');
    rv = SCardListReaders(context, nullptr, multi.data(), &size);
    if (rv != SCARD_S_SUCCESS) {
        Forget(rv);
        return names;
    }
    // Each name ends in a NUL and an empty name ends the list: "A\0BC\0\0" gives "A" at 0, "BC" at
    // 2, and stops at 5.
    for (std::size_t i = 0; i < multi.size() && multi[i] != '\0';) {
        const std::size_t end = multi.find('\0', i);
        names.push_back(multi.substr(i, end - i));
        i = end + 1;
    }
    return names;
}

std::optional<ReaderStatus> PcscContext::Status(const std::string& reader) {
    const SCARDCONTEXT context = Handle();
    if (context == 0)
        return std::nullopt;
    SCARD_READERSTATE state{};
    state.szReader = reader.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const LONG rv = SCardGetStatusChange(context, 0, &state, 1);
    if (rv != SCARD_S_SUCCESS && rv != SCARD_E_TIMEOUT) {
        Forget(rv);
        return std::nullopt;
    }
    if ((state.dwEventState & (SCARD_STATE_UNKNOWN | SCARD_STATE_IGNORE)) != 0)
        return std::nullopt;
    ReaderStatus status;
    // A card that is inserted but does not respond counts as absent, and its ATR stays empty.
    status.cardPresent =
        (state.dwEventState & SCARD_STATE_PRESENT) != 0 && (state.dwEventState & SCARD_STATE_MUTE) == 0;
    if (status.cardPresent)
        status.atr.assign(state.rgbAtr, state.rgbAtr + std::min<DWORD>(state.cbAtr, MAX_ATR_SIZE));
    status.eventCount = static_cast<std::uint32_t>((state.dwEventState >> 16) & 0xFFFF);
    return status;
}

CardConnection::CardConnection(PcscContext& context, const std::string& reader) {
    const SCARDCONTEXT handle = context.Handle();
    if (handle == 0) {
        error_ = SCARD_E_NO_SERVICE;
        return;
    }
    error_ = SCardConnect(handle, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                          &card_, &protocol_);
    if (error_ != SCARD_S_SUCCESS)
        return;
    // The card layer reads PIN records between its own SELECT and GET RESPONSE inside its transactions; ours
    // keep those reads and our PIN commands from interleaving.
    error_ = SCardBeginTransaction(card_);
    // The destructor disconnects only when inTransaction_ is set, so a connection without a
    // transaction must be closed here.
    if (error_ != SCARD_S_SUCCESS) {
        SCardDisconnect(card_, SCARD_LEAVE_CARD);
        return;
    }
    inTransaction_ = true;
}

CardConnection::~CardConnection() {
    if (inTransaction_) {
        SCardEndTransaction(card_, SCARD_LEAVE_CARD);
        SCardDisconnect(card_, SCARD_LEAVE_CARD);
    }
}

ApduResponse CardConnection::Transmit(const Bytes& command) {
    ApduResponse r;
    if (error_ != SCARD_S_SUCCESS) {
        r.transportError = error_;
        return r;
    }
    // Room for 256 data bytes and the two status bytes.
    std::array<std::uint8_t, 258> buffer{};
    DWORD length = buffer.size();
    const SCARD_IO_REQUEST* pci = protocol_ == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1 : SCARD_PCI_T0;
    const LONG rv = SCardTransmit(card_, pci, command.data(), static_cast<DWORD>(command.size()), nullptr,
                                  buffer.data(), &length);
    // An answer of fewer than two bytes has no status word and counts as a transport error.
    if (rv != SCARD_S_SUCCESS || length < 2) {
        r.transportError = rv != SCARD_S_SUCCESS ? rv : SCARD_F_UNKNOWN_ERROR;
        // A card that went away stays gone for this connection.
        error_ = static_cast<LONG>(r.transportError);
        return r;
    }
    r.data.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length - 2));
    // The last two bytes 90 00 become 0x9000; an answer of just these leaves data empty.
    r.sw = static_cast<std::uint16_t>(buffer[length - 2] << 8 | buffer[length - 1]);
    return r;
}

} // namespace kalvo::gclib
