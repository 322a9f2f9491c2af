// TPCSCReader: one PC/SC reader, its polled card state, its card connection and APDU exchange.
#pragma once

#include "pcsc_raw.h"
#include "pcsc_types.h"

#include <cstdint>
#include <functional>
#include <string>

namespace kalvo {

class TPCSCReader;
using TOnPCSCReaderEvent = std::function<void(TPCSCReader& reader)>;

// Share modes, dispositions and attributes used by the program, as 32-bit values.
namespace pcsc {
inline constexpr DWORD kShareShared = 2;
inline constexpr DWORD kShareDirect = 3;
inline constexpr DWORD kLeaveCard = 0;
inline constexpr DWORD kResetCard = 1;
inline constexpr DWORD kUnpowerCard = 2;
inline constexpr DWORD kScopeUser = 0;
inline constexpr DWORD kScopeSystem = 2;
inline constexpr DWORD kAttrVendorName = 0x00010100;
inline constexpr DWORD kAttrVendorIfdVersion = 0x00010102;
inline constexpr DWORD kAttrVendorIfdSerialNo = 0x00010103;
inline constexpr DWORD kAttrDeviceFriendlyNameA = 0x7FFF0003;
inline constexpr std::uint32_t kDriverVersionFunction = 0x801;
} // namespace pcsc

class TPCSCReader {
public:
    // Establishes the reader's own context, system scope first, then user scope; a failure of both is silent
    // and leaves every later call failing with PC/SC's error.
    TPCSCReader(std::string readerName, const TPCSCRaw& pcscRaw);
    // On a context of its owner's, which the owner keeps and releases after the reader is gone: the
    // manager's, in a one-shot look, where nothing else calls PC/SC meanwhile and a context of its own would
    // only cost another connection to the service.
    TPCSCReader(std::string readerName, const TPCSCRaw& pcscRaw, SCARDCONTEXT sharedContext);
    ~TPCSCReader();
    TPCSCReader(const TPCSCReader&) = delete;
    TPCSCReader& operator=(const TPCSCReader&) = delete;

    TPCSCResult Connect(DWORD shareMode);
    TPCSCResult Disconnect(DWORD disposition);
    TPCSCResult ResetCard(bool warmReset);
    TPCSCResult BeginTransaction();
    TPCSCResult EndTransaction();

    // Data without SW1 SW2 and the status word; on any failure DataOut is empty and SW12 is 0.
    TPCSCResult TransmitSW(const TBytes& DataIn, TBytes& DataOut, std::uint16_t& SW12);
    // The whole response, status bytes included.
    TPCSCResult Transmit(const TBytes& DataIn, TBytes& DataOut);
    TPCSCResult TransmitAsString(const std::string& DataIn, TBytes& DataOut);
    TPCSCResult TransmitAsStringSW(const std::string& DataIn, TBytes& DataOut, std::uint16_t& SW12);

    TPCSCResult IOCTL(std::uint32_t IOCtlCode, const TBytes& DataIn, TBytes& DataOut);
    TPCSCResult IOCTLString(std::uint32_t IOCtlCode, const std::string& DataIn, TBytes& DataOut);
    bool ReadSCardAttrDW(DWORD AttrCode, std::uint32_t& Attrib);
    bool ReadSCardAttrS(DWORD AttrCode, std::string& Attrib);

    // Reads vendor, display name, driver and firmware versions and serial over a direct connection.
    void ReadReaderDetails();
    // Polls the slot once (1 ms) and notifies OnCardStateChanged when the state changes.
    void CheckCardState();

    std::string ATRasString() const;

    const TOnPCSCReaderEvent& OnCardStateChanged() const { return FOnCardStateChanged; }
    void SetOnCardStateChanged(TOnPCSCReaderEvent handler) { FOnCardStateChanged = std::move(handler); }
    const std::string& ReaderName() const { return FReaderName; }
    TCardState CardState() const { return FCardState; }
    SCARDHANDLE CardHandle() const { return FCardHandle; }
    TPcscProtocol Protocol() const { return FProtocolType; }
    const std::string& VendorName() const { return FVendorName; }
    const std::string& DisplayName() const { return FDisplayName; }
    int FirmwareMajor() const { return FIFDMajor; }
    int FirmwareMinor() const { return FIFDMinor; }
    int DrvMajor() const { return FDrvMajor; }
    int DrvMinor() const { return FDrvMinor; }
    const std::string& Serial() const { return FSerial; }
    const TBytes& ATR() const { return FATR; }
    bool Connected() const { return FCardHandle != kNotConnected; }
    // The reader's own context, so its owner can tell whether the service behind it is still there.
    SCARDCONTEXT DeviceContext() const { return FPCSCDeviceContext; }

    static constexpr SCARDHANDLE kNotConnected = static_cast<SCARDHANDLE>(~static_cast<SCARDHANDLE>(0));
    static constexpr std::size_t kReceiveBufferSize = 66000;
    static constexpr std::size_t kControlBufferSize = 264;

private:
    void ClearATR();
    TPCSCResult RawTransmit(const TBytes& DataIn, std::uint8_t* recv, DWORD& recvLength, std::uint16_t& SW12);
    TPCSCResult RawControl(std::uint32_t IOCtlCode, const std::uint8_t* in, DWORD inLength, std::uint8_t* out,
                           DWORD& count);
    void ReadVendorName();
    void ReadDisplayName();
    void ReadDriverVersion();
    void ReadIFDVersion();
    void ReadSerial();

    TOnPCSCReaderEvent FOnCardStateChanged;
    const TPCSCRaw& FPCSCRaw;
    std::string FReaderName;
    TCardState FCardState = TCardState::csUnknown;
    SCARDHANDLE FCardHandle = kNotConnected;
    TPcscProtocol FProtocolType = TPcscProtocol::prNC;
    SCARDCONTEXT FPCSCDeviceContext = 0;
    bool ownContext_ = true; // released with the reader
    std::string FVendorName;
    std::string FDisplayName;
    std::uint32_t FVendorIFDVersion = 0;
    int FIFDMajor = 0;
    int FIFDMinor = 0;
    int FDrvMajor = 0;
    int FDrvMinor = 0;
    std::string FSerial;
    bool FValidCard = false;
    TBytes FATR;
    bool FDirectMode = false;
};

} // namespace kalvo
