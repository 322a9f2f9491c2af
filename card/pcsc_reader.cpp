// The reader: connection rules, APDU exchange, control requests, attributes and card-state polling.
#include "pcsc_reader.h"

#include "hex.h"

#include <algorithm>
#include <cstring>

namespace kalvo {

namespace {

// Send records of the two transmission protocols; no receive record is ever passed.
const SCARD_IO_REQUEST kT0Pci{SCARD_PROTOCOL_T0, sizeof(SCARD_IO_REQUEST)};
const SCARD_IO_REQUEST kT1Pci{SCARD_PROTOCOL_T1, sizeof(SCARD_IO_REQUEST)};

// The platform's protocol numbers (pcsc-lite numbers RAW 4, Windows 0x10000); the header knows which.
bool ProtocolFromActive(DWORD active, TPcscProtocol& out) {
    // An unknown number leaves out untouched, and both callers build on that: Connect puts a
    // fallback in its place, ResetCard keeps the protocol it had.
    switch (active) {
    case SCARD_PROTOCOL_T0:
        out = TPcscProtocol::prT0;
        return true;
    case SCARD_PROTOCOL_T1:
        out = TPcscProtocol::prT1;
        return true;
    case SCARD_PROTOCOL_RAW:
        out = TPcscProtocol::prRaw;
        return true;
    default:
        return false;
    }
}

} // namespace

// pcscRaw is kept as a reference and is used again by the destructor, so it must outlive the
// reader. FDisplayName copies the member FReaderName, which is declared earlier and so already
// filled; the parameter has been moved from by then.
TPCSCReader::TPCSCReader(std::string readerName, const TPCSCRaw& pcscRaw)
    : FPCSCRaw(pcscRaw), FReaderName(std::move(readerName)), FDisplayName(FReaderName) {
    if (FPCSCRaw.SCardEstablishContext(pcsc::kScopeSystem, nullptr, nullptr, FPCSCDeviceContext) != 0) {
        // Zero is the mark for "no context" that the destructor checks before releasing, so
        // whatever a failed call left here must not stay.
        FPCSCDeviceContext = 0;
        if (FPCSCRaw.SCardEstablishContext(pcsc::kScopeUser, nullptr, nullptr, FPCSCDeviceContext) != 0)
            FPCSCDeviceContext = 0;
    }
    ClearATR();
}

TPCSCReader::TPCSCReader(std::string readerName, const TPCSCRaw& pcscRaw, SCARDCONTEXT sharedContext)
    : FPCSCRaw(pcscRaw), FReaderName(std::move(readerName)), FPCSCDeviceContext(sharedContext),
      ownContext_(false), FDisplayName(FReaderName) {
    ClearATR();
}

TPCSCReader::~TPCSCReader() {
    if (!ownContext_) {
        // The context outlives the reader: its connection is ended here.
        Disconnect(pcsc::kLeaveCard);
        return;
    }
    // Releasing the context ends the reader's connections; no disconnect first.
    if (FPCSCDeviceContext != 0)
        FPCSCRaw.SCardReleaseContext(FPCSCDeviceContext);
}

void TPCSCReader::ClearATR() {
    FATR.clear();
    FValidCard = false;
}

// An open connection counts as success whatever shareMode asks for, so changing the mode takes a
// Disconnect first.
TPCSCResult TPCSCReader::Connect(DWORD shareMode) {
    if (Connected())
        return 0;
    // A direct connection talks to the reader and may be opened with no card in it, so it asks for
    // no card protocol.
    const DWORD preferred = shareMode == pcsc::kShareDirect ? 0 : (SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1);
    DWORD active = 0;
    // The handle goes into a local first, because Connected() looks only at FCardHandle and must
    // not turn true through a failed call.
    SCARDHANDLE handle = kNotConnected;
    const TPCSCResult r =
        FPCSCRaw.SCardConnect(FPCSCDeviceContext, FReaderName.c_str(), shareMode, preferred, handle, active);
    if (r != 0) {
        FCardHandle = kNotConnected;
        return r;
    }
    FCardHandle = handle;
    FDirectMode = shareMode == pcsc::kShareDirect;
    // A direct connection with no protocol negotiated becomes prRaw: ResetCard accepts that value,
    // while RawTransmit refuses it. A shared connection in the same case becomes prNC, which both
    // refuse.
    if (!ProtocolFromActive(active, FProtocolType))
        FProtocolType = FDirectMode ? TPcscProtocol::prRaw : TPcscProtocol::prNC;
    return 0;
}

// Without a connection this does nothing and succeeds, so it may be called twice, as
// CheckCardState may do after a caller has already disconnected.
TPCSCResult TPCSCReader::Disconnect(DWORD disposition) {
    if (!Connected())
        return 0;
    const TPCSCResult r = FPCSCRaw.SCardDisconnect(FCardHandle, disposition);
    // The reader counts as disconnected even when the call failed; the error is still returned,
    // but the old handle is not used again.
    FProtocolType = TPcscProtocol::prNC;
    FCardHandle = kNotConnected;
    return r;
}

// Resets through a reconnect on the same handle, asking for the protocol already in use. A warm
// reset keeps the card powered; a cold one cuts its power. With prNC it returns an error without
// calling the library.
TPCSCResult TPCSCReader::ResetCard(bool warmReset) {
    DWORD preferred = 0;
    switch (FProtocolType) {
    case TPcscProtocol::prT0:
        preferred = SCARD_PROTOCOL_T0;
        break;
    case TPcscProtocol::prT1:
        preferred = SCARD_PROTOCOL_T1;
        break;
    case TPcscProtocol::prRaw:
        preferred = SCARD_PROTOCOL_RAW;
        break;
    default:
        return pcsc::kInvalidParameter;
    }
    DWORD active = 0;
    const TPCSCResult r = FPCSCRaw.SCardReconnect(FCardHandle, pcsc::kShareShared, preferred,
                                                  warmReset ? pcsc::kResetCard : pcsc::kUnpowerCard, active);
    // After a failure the handle and protocol stay as they were, so Connected() still says true
    // and the caller has to disconnect.
    if (r != 0)
        return r;
    ProtocolFromActive(active, FProtocolType); // any other value leaves the protocol as it was
    return 0;
}

TPCSCResult TPCSCReader::BeginTransaction() {
    return FPCSCRaw.SCardBeginTransaction(FCardHandle);
}

// Leaving the card alone here means no reset, so ending the transaction does not itself undo the
// application selected on the card.
TPCSCResult TPCSCReader::EndTransaction() {
    return FPCSCRaw.SCardEndTransaction(FCardHandle, pcsc::kLeaveCard);
}

// recvLength goes in as the capacity of recv and comes back as the number of bytes received. Only
// T=0 and T=1 have a send record here; with another protocol nothing is sent.
TPCSCResult TPCSCReader::RawTransmit(const TBytes& DataIn, std::uint8_t* recv, DWORD& recvLength,
                                     std::uint16_t& SW12) {
    SW12 = 0;
    const SCARD_IO_REQUEST* pci = nullptr;
    if (FProtocolType == TPcscProtocol::prT0)
        pci = &kT0Pci;
    else if (FProtocolType == TPcscProtocol::prT1)
        pci = &kT1Pci;
    else
        return pcsc::kInvalidParameter;
    const DWORD capacity = recvLength;
    const TPCSCResult r = FPCSCRaw.SCardTransmit(
        FCardHandle, pci, DataIn.data(), static_cast<DWORD>(DataIn.size()), nullptr, recv, &recvLength);
    // A library that reports more than it was given would make us read past the buffer.
    recvLength = std::min(recvLength, capacity);
    // The status word is the last two bytes, high byte first: a response ending in 90 00 gives
    // 0x9000. A shorter response leaves SW12 at 0, which lets callers tell it from a real status.
    if (r == 0 && recvLength >= 2)
        SW12 = static_cast<std::uint16_t>((recv[recvLength - 2] << 8) | recv[recvLength - 1]);
    return r;
}

TPCSCResult TPCSCReader::TransmitSW(const TBytes& DataIn, TBytes& DataOut, std::uint16_t& SW12) {
    DataOut.assign(kReceiveBufferSize, 0);
    DWORD length = static_cast<DWORD>(kReceiveBufferSize);
    const TPCSCResult r = RawTransmit(DataIn, DataOut.data(), length, SW12);
    // A response under two bytes returns PC/SC success with empty data and SW12 0, so callers must
    // check the status word as well as the result.
    if (r != 0 || length < 2) {
        DataOut.clear();
        if (r != 0)
            SW12 = 0;
        return r;
    }
    // Drops SW1 SW2: 6 bytes received leave 4 of data, and a bare status word leaves none.
    DataOut.resize(length - 2);
    return r;
}

TPCSCResult TPCSCReader::Transmit(const TBytes& DataIn, TBytes& DataOut) {
    DataOut.assign(kReceiveBufferSize, 0);
    DWORD length = static_cast<DWORD>(kReceiveBufferSize);
    std::uint16_t sw = 0;
    const TPCSCResult r = RawTransmit(DataIn, DataOut.data(), length, sw);
    if (r != 0)
        DataOut.clear();
    else
        DataOut.resize(length);
    return r;
}

TPCSCResult TPCSCReader::TransmitAsString(const std::string& DataIn, TBytes& DataOut) {
    return Transmit(HexToBytes(DataIn), DataOut);
}

TPCSCResult TPCSCReader::TransmitAsStringSW(const std::string& DataIn, TBytes& DataOut, std::uint16_t& SW12) {
    return TransmitSW(HexToBytes(DataIn), DataOut, SW12);
}

// count is capacity on entry and bytes returned on exit, cut to the capacity so that IOCTL can
// safely resize to it.
TPCSCResult TPCSCReader::RawControl(std::uint32_t IOCtlCode, const std::uint8_t* in, DWORD inLength,
                                    std::uint8_t* out, DWORD& count) {
    const DWORD capacity = count;
    const TPCSCResult r = FPCSCRaw.SCardControl(FCardHandle, TPCSCRaw::SCardCTLCode(IOCtlCode), in, inLength,
                                                out, capacity, &count);
    count = std::min(count, capacity);
    return r;
}

TPCSCResult TPCSCReader::IOCTL(std::uint32_t IOCtlCode, const TBytes& DataIn, TBytes& DataOut) {
    DataOut.assign(kControlBufferSize, 0);
    DWORD count = static_cast<DWORD>(kControlBufferSize);
    const TPCSCResult r = RawControl(IOCtlCode, DataIn.empty() ? nullptr : DataIn.data(),
                                     static_cast<DWORD>(DataIn.size()), DataOut.data(), count);
    if (r == 0)
        DataOut.resize(count);
    else
        DataOut.clear();
    return r;
}

TPCSCResult TPCSCReader::IOCTLString(std::uint32_t IOCtlCode, const std::string& DataIn, TBytes& DataOut) {
    return IOCTL(IOCtlCode, HexToBytes(DataIn), DataOut);
}

bool TPCSCReader::ReadSCardAttrDW(DWORD AttrCode, std::uint32_t& Attrib) {
    Attrib = 0;
    if (!Connected())
        return false;
    // pcsc-lite copies up to the length given; a 4-byte buffer takes the 32-bit value.
    std::uint8_t buffer[4] = {};
    DWORD length = sizeof(buffer);
    if (FPCSCRaw.SCardGetAttrib(FCardHandle, AttrCode, buffer, &length) != 0)
        return false;
    // The bytes are taken in the machine's own order. If fewer than four arrive, the rest are zero
    // from the initialiser.
    std::memcpy(&Attrib, buffer, sizeof(Attrib));
    return true;
}

bool TPCSCReader::ReadSCardAttrS(DWORD AttrCode, std::string& Attrib) {
    Attrib.clear();
    if (!Connected())
        return false;
    // Twice the length announced, zero-filled, so a 256-byte value without a terminator still ends in a zero.
    std::uint8_t buffer[512] = {};
    DWORD length = 256;
    if (FPCSCRaw.SCardGetAttrib(FCardHandle, AttrCode, buffer, &length) != 0)
        return false;
    const auto* end = std::find(buffer, buffer + sizeof(buffer), std::uint8_t{0});
    Attrib.assign(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(end - buffer));
    return true;
}

void TPCSCReader::ReadVendorName() {
    std::string name;
    // The result can be ignored because a failed read leaves name empty, which also clears a
    // vendor name from an earlier read.
    ReadSCardAttrS(pcsc::kAttrVendorName, name);
    FVendorName = name;
}

void TPCSCReader::ReadDisplayName() {
    std::string name;
    ReadSCardAttrS(pcsc::kAttrDeviceFriendlyNameA, name);
    FDisplayName = name.empty() ? FReaderName : name;
}

void TPCSCReader::ReadDriverVersion() {
    std::uint8_t out[12] = {};
    DWORD count = sizeof(out);
    // A refused request leaves all four version fields as they were. Bytes that a short answer
    // does not fill read as 0.
    if (RawControl(pcsc::kDriverVersionFunction, nullptr, 0, out, count) != 0)
        return;
    FDrvMajor = out[4];
    FDrvMinor = out[5];
    FIFDMajor = out[6];
    FIFDMinor = out[7];
}

void TPCSCReader::ReadIFDVersion() {
    FVendorIFDVersion = 0;
    std::uint32_t v = 0;
    // On failure FIFDMajor and FIFDMinor keep what ReadDriverVersion stored.
    if (!ReadSCardAttrDW(pcsc::kAttrVendorIfdVersion, v))
        return;
    FVendorIFDVersion = v;
    // The top two bytes are packed decimal: 0x0102xxxx is version 1.2.
    FIFDMajor = static_cast<int>(((v >> 28) & 0xF) * 10 + ((v >> 24) & 0xF));
    // Each half-byte is one decimal digit: 0x12345678 gives 12 and 34, and the low 5678 survives
    // only in FVendorIFDVersion.
    FIFDMinor = static_cast<int>(((v >> 20) & 0xF) * 10 + ((v >> 16) & 0xF));
}

void TPCSCReader::ReadSerial() {
    FSerial.clear();
    ReadSCardAttrS(pcsc::kAttrVendorIfdSerialNo, FSerial);
}

void TPCSCReader::ReadReaderDetails() {
    if (Connect(pcsc::kShareDirect) != 0)
        return;
    // Its destructor closes the connection on every way out, including an exception while a string
    // is being stored.
    struct DisconnectGuard {
        TPCSCReader& reader;
        ~DisconnectGuard() { reader.Disconnect(pcsc::kLeaveCard); }
    } guard{*this};
    ReadVendorName();
    ReadDisplayName();
    ReadDriverVersion();
    // Must follow ReadDriverVersion: both write the firmware fields, and the vendor attribute wins
    // when the reader has it.
    ReadIFDVersion();
    ReadSerial();
}

void TPCSCReader::CheckCardState() {
    SCARD_READERSTATE state{};
    state.szReader = FReaderName.c_str();
    state.pvUserData = nullptr;
    // Claiming to know no state makes the call report the present one at once instead of waiting
    // for a change; the comparison with the last state is made below.
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    state.dwEventState = 0;
    state.cbAtr = 0;
    if (FPCSCRaw.SCardGetStatusChange(FPCSCDeviceContext, 1, &state, 1) != 0)
        return;

    // Flags are tested bit by bit, since several may be set together and the upper half of the
    // value can carry an event counter.
    const DWORD ev = state.dwEventState;
    const std::size_t atrLength = std::min<std::size_t>(state.cbAtr, sizeof(state.rgbAtr));
    TCardState next = TCardState::csUnknown;
    // The order matters. An unavailable reader keeps its last state, so nothing is reported.
    // Exclusive and mute come with the present flag, so they must be tested before plain present,
    // or such a card would look available.
    if (ev & SCARD_STATE_UNAVAILABLE)
        next = FCardState;
    else if ((ev & SCARD_STATE_PRESENT) && (ev & SCARD_STATE_EXCLUSIVE))
        next = TCardState::csExclusive;
    else if ((ev & SCARD_STATE_PRESENT) && (ev & SCARD_STATE_MUTE))
        next = TCardState::csBadCard;
    else if (ev & SCARD_STATE_PRESENT)
        next = TCardState::csAvailable;
    else if (ev & SCARD_STATE_EMPTY)
        next = TCardState::csNoCard;
    else if (state.cbAtr == 0)
        next = TCardState::csBadCard;
    else
        next = TCardState::csUnknown;

    if (next == FCardState)
        return;
    // Stored before the silent return below, so a card going from available to exclusive and back
    // counts as a change again: its ATR is reloaded and the handler is called.
    FCardState = next;
    if (next == TCardState::csExclusive || next == TCardState::csShared)
        return; // silent: the ATR stays until the card becomes available again

    ClearATR();
    if (next == TCardState::csNoCard || next == TCardState::csBadCard) {
        // The card behind the handle is gone or unusable, so the connection is dropped before the
        // handler runs and it sees Connected() as false. The result does not matter, as the handle
        // is forgotten either way.
        Disconnect(pcsc::kUnpowerCard);
    } else if (next == TCardState::csAvailable) {
        FATR.assign(state.rgbAtr, state.rgbAtr + atrLength);
        FValidCard = true;
    }
    // Called last and on the polling thread, so the handler finds the new state and ATR in place,
    // and the poll does not return until it does.
    if (FOnCardStateChanged)
        FOnCardStateChanged(*this);
}

std::string TPCSCReader::ATRasString() const {
    return BytesToHex(FATR);
}

} // namespace kalvo
