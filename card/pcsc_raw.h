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
// Reader names cross as UTF-8 (pcsc-lite's functions take char*; Windows binds the ...A exports).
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

    // The platform's control code for a reader-driver function number (pcsc-lite: 0x42000000 + code).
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
    TPCSCResult SCardConnect(SCARDCONTEXT context, const char* reader, DWORD shareMode, DWORD preferredProtocols,
                             SCARDHANDLE& cardHandle, DWORD& activeProtocol) const;
    TPCSCResult SCardReconnect(SCARDHANDLE card, DWORD shareMode, DWORD preferredProtocols, DWORD initialization,
                               DWORD& activeProtocol) const;
    TPCSCResult SCardDisconnect(SCARDHANDLE card, DWORD disposition) const;
    TPCSCResult SCardBeginTransaction(SCARDHANDLE card) const;
    TPCSCResult SCardEndTransaction(SCARDHANDLE card, DWORD disposition) const;
    TPCSCResult SCardStatus(SCARDHANDLE card, char* readerNames, DWORD* readerNamesSize, DWORD* state,
                            DWORD* protocol, std::uint8_t* atr, DWORD* atrLength) const;
    TPCSCResult SCardTransmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, const std::uint8_t* sendBuffer,
                              DWORD sendLength, SCARD_IO_REQUEST* recvPci, std::uint8_t* recvBuffer,
                              DWORD* recvLength) const;
    TPCSCResult SCardControl(SCARDHANDLE card, DWORD controlCode, const void* inBuffer, DWORD inSize,
                             void* outBuffer, DWORD outSize, DWORD* bytesReturned) const;
    TPCSCResult SCardGetAttrib(SCARDHANDLE card, DWORD attrId, std::uint8_t* attr, DWORD* attrLength) const;
    TPCSCResult SCardSetAttrib(SCARDHANDLE card, DWORD attrId, const std::uint8_t* attr, DWORD attrLength) const;
    TPCSCResult SCardFreeMemory(SCARDCONTEXT context, const void* memory) const;
    // Windows-only lookups; pcsc-lite has no such exports, so they answer SCARD_E_UNSUPPORTED_FEATURE there.
    TPCSCResult SCardListCards(SCARDCONTEXT context, const std::uint8_t* atr, const void* guidInterfaces,
                               DWORD guidInterfacesCount, char* cards, DWORD* cardsSize) const;
    TPCSCResult SCardListInterfaces(SCARDCONTEXT context, const char* card, void* guidInterfaces,
                                    DWORD* guidInterfacesCount) const;
    TPCSCResult SCardGetProviderId(SCARDCONTEXT context, const char* card, void* guidProviderId) const;
    TPCSCResult SCardLocateCards(SCARDCONTEXT context, const char* cards, SCARD_READERSTATE* states,
                                 DWORD count) const;

    // Function types of the entry points, with the platform library's own parameter types.
    using TSCardBeginTransaction = LONG (*)(SCARDHANDLE);
    using TSCardCancel = LONG (*)(SCARDCONTEXT);
    using TSCardConnect = LONG (*)(SCARDCONTEXT, const char*, DWORD, DWORD, SCARDHANDLE*, DWORD*);
    using TSCardControl = LONG (*)(SCARDHANDLE, DWORD, const void*, DWORD, void*, DWORD, DWORD*);
    using TSCardDisconnect = LONG (*)(SCARDHANDLE, DWORD);
    using TSCardEndTransaction = LONG (*)(SCARDHANDLE, DWORD);
    using TSCardEstablishContext = LONG (*)(DWORD, const void*, const void*, SCARDCONTEXT*);
    using TSCardFreeMemory = LONG (*)(SCARDCONTEXT, const void*);
    using TSCardGetAttrib = LONG (*)(SCARDHANDLE, DWORD, std::uint8_t*, DWORD*);
    using TSCardGetProviderId = LONG (*)(SCARDCONTEXT, const char*, void*);
    using TSCardGetStatusChange = LONG (*)(SCARDCONTEXT, DWORD, SCARD_READERSTATE*, DWORD);
    using TSCardListReaders = LONG (*)(SCARDCONTEXT, const char*, char*, DWORD*);
    using TSCardListCards = LONG (*)(SCARDCONTEXT, const std::uint8_t*, const void*, DWORD, char*, DWORD*);
    using TSCardListInterfaces = LONG (*)(SCARDCONTEXT, const char*, void*, DWORD*);
    using TSCardListReaderGroups = LONG (*)(SCARDCONTEXT, char*, DWORD*);
    using TSCardLocateCards = LONG (*)(SCARDCONTEXT, const char*, SCARD_READERSTATE*, DWORD);
    using TSCardReconnect = LONG (*)(SCARDHANDLE, DWORD, DWORD, DWORD, DWORD*);
    using TSCardReleaseContext = LONG (*)(SCARDCONTEXT);
    using TSCardTransmit = LONG (*)(SCARDHANDLE, const SCARD_IO_REQUEST*, const std::uint8_t*, DWORD,
                                    SCARD_IO_REQUEST*, std::uint8_t*, DWORD*);
    using TSCardSetAttrib = LONG (*)(SCARDHANDLE, DWORD, const std::uint8_t*, DWORD);
    using TSCardStatus = LONG (*)(SCARDHANDLE, char*, DWORD*, DWORD*, DWORD*, std::uint8_t*, DWORD*);
    using TSCardIsValidContext = LONG (*)(SCARDCONTEXT);

private:
    template <typename F, typename... Args> TPCSCResult Call(F fn, Args... args) const;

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
