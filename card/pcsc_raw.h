// TPCSCRaw: the run-time binding of the platform's PC/SC library, the only code that calls PC/SC.
#pragma once

#include "pcsc_types.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace kalvo {

#ifdef _WIN32
inline constexpr const char* kDefaultPCSCLibrary = "winscard.dll";
#else
inline constexpr const char* kDefaultPCSCLibrary = "libpcsclite.so.1";
#endif

// Every operation forwards to the library while the binding is valid and the export was found, and answers
// SCARD_E_UNSUPPORTED_FEATURE otherwise, so the program runs (without readers) where PC/SC is missing.
// Reader names cross as UTF-8: pcsc-lite's functions take them so; on Windows the binding takes the wide ...W
// exports and converts at this edge (pcsc_raw_win32.cpp), so that a name outside the ANSI code page survives.
// The text-taking operations and the control-code formula are the platform's: pcsc_raw_posix.cpp and
// pcsc_raw_win32.cpp, one of which CMake builds.
class TPCSCRaw {
public:
    explicit TPCSCRaw(std::string libraryName = kDefaultPCSCLibrary);
    ~TPCSCRaw();
    TPCSCRaw(const TPCSCRaw&) = delete;
    TPCSCRaw& operator=(const TPCSCRaw&) = delete;

    bool Initialize();
    bool Shutdown();
    bool Valid() const { return FValid.load(); }
    std::uintptr_t hWinSCard() const { return FhWinSCard; }
    const std::string& LibraryName() const { return FLibraryName; }

    // The platform's control code for a reader-driver function number (pcsc-lite: 0x42000000 + code; Windows:
    // 0x00310000 | code << 2, so 0x801 gives 0x00312004).
    static std::uint32_t SCardCTLCode(std::uint32_t code);

    TPCSCResult SCardEstablishContext(DWORD scope, const void* reserved1, const void* reserved2,
                                      SCARDCONTEXT& context) const;
    TPCSCResult SCardReleaseContext(SCARDCONTEXT context) const;
    TPCSCResult SCardIsValidContext(SCARDCONTEXT context) const;
    TPCSCResult SCardCancel(SCARDCONTEXT context) const;
    TPCSCResult SCardListReaders(SCARDCONTEXT context, const char* groups, char* readers, DWORD& size) const;
    TPCSCResult SCardListReaderGroups(SCARDCONTEXT context, char* groups, DWORD& size) const;
    TPCSCResult SCardGetStatusChange(SCARDCONTEXT context, DWORD timeoutMs, SCARD_READERSTATE* states,
                                     DWORD count) const;
    TPCSCResult SCardConnect(SCARDCONTEXT context, const char* reader, DWORD shareMode,
                             DWORD preferredProtocols, SCARDHANDLE& cardHandle, DWORD& activeProtocol) const;
    TPCSCResult SCardReconnect(SCARDHANDLE card, DWORD shareMode, DWORD preferredProtocols,
                               DWORD initialization, DWORD& activeProtocol) const;
    TPCSCResult SCardDisconnect(SCARDHANDLE card, DWORD disposition) const;
    TPCSCResult SCardBeginTransaction(SCARDHANDLE card) const;
    TPCSCResult SCardEndTransaction(SCARDHANDLE card, DWORD disposition) const;
    TPCSCResult SCardStatus(SCARDHANDLE card, char* readerNames, DWORD* readerNamesSize, DWORD* state,
                            DWORD* protocol, std::uint8_t* atr, DWORD* atrLength) const;
    TPCSCResult SCardTransmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci,
                              const std::uint8_t* sendBuffer, DWORD sendLength, SCARD_IO_REQUEST* recvPci,
                              std::uint8_t* recvBuffer, DWORD* recvLength) const;
    TPCSCResult SCardControl(SCARDHANDLE card, DWORD controlCode, const void* inBuffer, DWORD inSize,
                             void* outBuffer, DWORD outSize, DWORD* bytesReturned) const;
    TPCSCResult SCardGetAttrib(SCARDHANDLE card, DWORD attrId, std::uint8_t* attr, DWORD* attrLength) const;
    TPCSCResult SCardSetAttrib(SCARDHANDLE card, DWORD attrId, const std::uint8_t* attr,
                               DWORD attrLength) const;
    TPCSCResult SCardFreeMemory(SCARDCONTEXT context, const void* memory) const;
    // Windows-only lookups; pcsc-lite has no such exports, so they answer SCARD_E_UNSUPPORTED_FEATURE there.
    TPCSCResult SCardListCards(SCARDCONTEXT context, const std::uint8_t* atr, const void* guidInterfaces,
                               DWORD guidInterfacesCount, char* cards, DWORD* cardsSize) const;
    TPCSCResult SCardListInterfaces(SCARDCONTEXT context, const char* card, void* guidInterfaces,
                                    DWORD* guidInterfacesCount) const;
    TPCSCResult SCardGetProviderId(SCARDCONTEXT context, const char* card, void* guidProviderId) const;
    TPCSCResult SCardLocateCards(SCARDCONTEXT context, const char* cards, SCARD_READERSTATE* states,
                                 DWORD count) const;

    // Function types of the entry points, with the platform library's own parameter types; the text-taking
    // ones take the text type of the exports bound (UTF-8 from pcsc-lite, UTF-16 from winscard.dll).
    using TSCardBeginTransaction = LONG(KALVO_PCSC_API*)(SCARDHANDLE);
    using TSCardCancel = LONG(KALVO_PCSC_API*)(SCARDCONTEXT);
    using TSCardConnect = LONG(KALVO_PCSC_API*)(SCARDCONTEXT, const TPCSCChar*, DWORD, DWORD, SCARDHANDLE*,
                                                DWORD*);
    using TSCardControl = LONG(KALVO_PCSC_API*)(SCARDHANDLE, DWORD, const void*, DWORD, void*, DWORD, DWORD*);
    using TSCardDisconnect = LONG(KALVO_PCSC_API*)(SCARDHANDLE, DWORD);
    using TSCardEndTransaction = LONG(KALVO_PCSC_API*)(SCARDHANDLE, DWORD);
    using TSCardEstablishContext = LONG(KALVO_PCSC_API*)(DWORD, const void*, const void*, SCARDCONTEXT*);
    using TSCardFreeMemory = LONG(KALVO_PCSC_API*)(SCARDCONTEXT, const void*);
    using TSCardGetAttrib = LONG(KALVO_PCSC_API*)(SCARDHANDLE, DWORD, std::uint8_t*, DWORD*);
    using TSCardGetProviderId = LONG(KALVO_PCSC_API*)(SCARDCONTEXT, const TPCSCChar*, void*);
    using TSCardGetStatusChange = LONG(KALVO_PCSC_API*)(SCARDCONTEXT, DWORD, TPCSCWireReaderState*, DWORD);
    using TSCardListReaders = LONG(KALVO_PCSC_API*)(SCARDCONTEXT, const TPCSCChar*, TPCSCChar*, DWORD*);
    using TSCardListCards = LONG(KALVO_PCSC_API*)(SCARDCONTEXT, const std::uint8_t*, const void*, DWORD,
                                                  TPCSCChar*, DWORD*);
    using TSCardListInterfaces = LONG(KALVO_PCSC_API*)(SCARDCONTEXT, const TPCSCChar*, void*, DWORD*);
    using TSCardListReaderGroups = LONG(KALVO_PCSC_API*)(SCARDCONTEXT, TPCSCChar*, DWORD*);
    using TSCardLocateCards = LONG(KALVO_PCSC_API*)(SCARDCONTEXT, const TPCSCChar*, TPCSCWireReaderState*,
                                                    DWORD);
    using TSCardReconnect = LONG(KALVO_PCSC_API*)(SCARDHANDLE, DWORD, DWORD, DWORD, DWORD*);
    using TSCardReleaseContext = LONG(KALVO_PCSC_API*)(SCARDCONTEXT);
    using TSCardTransmit = LONG(KALVO_PCSC_API*)(SCARDHANDLE, const SCARD_IO_REQUEST*, const std::uint8_t*,
                                                 DWORD, SCARD_IO_REQUEST*, std::uint8_t*, DWORD*);
    using TSCardSetAttrib = LONG(KALVO_PCSC_API*)(SCARDHANDLE, DWORD, const std::uint8_t*, DWORD);
    using TSCardStatus = LONG(KALVO_PCSC_API*)(SCARDHANDLE, TPCSCChar*, DWORD*, DWORD*, DWORD*, std::uint8_t*,
                                               DWORD*);
    using TSCardIsValidContext = LONG(KALVO_PCSC_API*)(SCARDCONTEXT);

private:
    // True when a call of this entry point reaches the library; otherwise the operation answers
    // SCARD_E_UNSUPPORTED_FEATURE and leaves its out-parameters alone.
    template <typename F> bool Bound(F fn) const { return FValid && fn != nullptr; }
    template <typename F, typename... Args> TPCSCResult Call(F fn, Args... args) const {
        if (!Bound(fn))
            return pcsc::kUnsupportedFeature;
        return static_cast<TPCSCResult>(fn(args...));
    }
    // "" for pcsc-lite, whose text functions have the plain names; "W" for winscard.dll.
    static const char* TextExportSuffix();

    std::string FLibraryName;
    std::atomic<bool> FValid{false};
    std::uintptr_t FhWinSCard = 0;
    void* FLibrary = nullptr; // the loader's handle, kept only while valid

    TSCardBeginTransaction FSCardBeginTransaction = nullptr;
    TSCardCancel FSCardCancel = nullptr;
    TSCardConnect FSCardConnect = nullptr;
    TSCardControl FSCardControl = nullptr;
    TSCardDisconnect FSCardDisconnect = nullptr;
    TSCardEndTransaction FSCardEndTransaction = nullptr;
    TSCardEstablishContext FSCardEstablishContext = nullptr;
    TSCardFreeMemory FSCardFreeMemory = nullptr;
    TSCardGetAttrib FSCardGetAttrib = nullptr;
    TSCardGetProviderId FSCardGetProviderId = nullptr;
    TSCardGetStatusChange FSCardGetStatusChange = nullptr;
    TSCardListReaders FSCardListReaders = nullptr;
    TSCardListCards FSCardListCards = nullptr;
    TSCardListInterfaces FSCardListInterfaces = nullptr;
    TSCardListReaderGroups FSCardListReaderGroups = nullptr;
    TSCardLocateCards FSCardLocateCards = nullptr;
    TSCardReconnect FSCardReconnect = nullptr;
    TSCardReleaseContext FSCardReleaseContext = nullptr;
    TSCardTransmit FSCardTransmit = nullptr;
    TSCardSetAttrib FSCardSetAttrib = nullptr;
    TSCardStatus FSCardStatus = nullptr;
    TSCardIsValidContext FSCardIsValidContext = nullptr;
};

} // namespace kalvo
