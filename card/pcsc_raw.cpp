// The PC/SC binding: loading the library, binding its exports, forwarding each call.
#include "pcsc_raw.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kalvo {

namespace {

void* LoadLibraryByName(const std::string& name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(::LoadLibraryA(name.c_str()));
#else
    return ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

void UnloadLibrary(void* lib) {
#ifdef _WIN32
    ::FreeLibrary(reinterpret_cast<HMODULE>(lib));
#else
    ::dlclose(lib);
#endif
}

template <typename F> void Bind(void* lib, const char* name, F& slot) {
#ifdef _WIN32
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(lib), name)));
#else
    slot = reinterpret_cast<F>(::dlsym(lib, name));
#endif
}

// Export names: pcsc-lite offers the 8-bit functions under their plain names; Windows gets the ...A exports so
// that reader names stay UTF-8 strings everywhere in the program.
#ifdef _WIN32
#define KALVO_TEXT_EXPORT(name) name "A"
#else
#define KALVO_TEXT_EXPORT(name) name
#endif

} // namespace

TPCSCRaw::TPCSCRaw(std::string libraryName) : FLibraryName(std::move(libraryName)) {}

TPCSCRaw::~TPCSCRaw() {
    if (FValid)
        Shutdown();
}

bool TPCSCRaw::Initialize() {
    if (FValid)
        return true; // already bound; loading again would leak the first handle
    void* lib = LoadLibraryByName(FLibraryName);
    if (lib == nullptr)
        return false;

    Bind(lib, "SCardBeginTransaction", FSCardBeginTransaction);
    Bind(lib, "SCardCancel", FSCardCancel);
    Bind(lib, KALVO_TEXT_EXPORT("SCardConnect"), FSCardConnect);
    Bind(lib, KALVO_TEXT_EXPORT("SCardGetStatusChange"), FSCardGetStatusChange);
    Bind(lib, KALVO_TEXT_EXPORT("SCardListReaders"), FSCardListReaders);
    Bind(lib, KALVO_TEXT_EXPORT("SCardListCards"), FSCardListCards);
    Bind(lib, KALVO_TEXT_EXPORT("SCardListInterfaces"), FSCardListInterfaces);
    Bind(lib, KALVO_TEXT_EXPORT("SCardGetProviderId"), FSCardGetProviderId);
    Bind(lib, KALVO_TEXT_EXPORT("SCardListReaderGroups"), FSCardListReaderGroups);
    Bind(lib, KALVO_TEXT_EXPORT("SCardLocateCards"), FSCardLocateCards);
    Bind(lib, KALVO_TEXT_EXPORT("SCardStatus"), FSCardStatus);
    FSCardIsValidContext = nullptr; // nothing calls it; it answers "unsupported" like an unbound export
    Bind(lib, "SCardControl", FSCardControl);
    Bind(lib, "SCardDisconnect", FSCardDisconnect);
    Bind(lib, "SCardEndTransaction", FSCardEndTransaction);
    Bind(lib, "SCardEstablishContext", FSCardEstablishContext);
    Bind(lib, "SCardFreeMemory", FSCardFreeMemory);
    Bind(lib, "SCardGetAttrib", FSCardGetAttrib);
    Bind(lib, "SCardReconnect", FSCardReconnect);
    Bind(lib, "SCardReleaseContext", FSCardReleaseContext);
    Bind(lib, "SCardTransmit", FSCardTransmit);
    Bind(lib, "SCardSetAttrib", FSCardSetAttrib);

    const bool valid = FSCardConnect && FSCardControl && FSCardDisconnect && FSCardEstablishContext &&
                       FSCardGetAttrib && FSCardListReaders && FSCardReconnect && FSCardReleaseContext &&
                       FSCardTransmit && FSCardStatus;
    if (!valid) {
        // The library is not usable; release it rather than keep an unused handle loaded.
        UnloadLibrary(lib);
        FValid = false;
        return false;
    }
    FLibrary = lib;
    FhWinSCard = reinterpret_cast<std::uintptr_t>(lib);
    FValid = true;
    return true;
}

bool TPCSCRaw::Shutdown() {
    if (!FValid)
        return false;
    FValid = false;
    UnloadLibrary(FLibrary);
    FLibrary = nullptr;
    FhWinSCard = 0;
    return true;
}

std::uint32_t TPCSCRaw::SCardCTLCode(std::uint32_t code) {
#ifdef _WIN32
    constexpr std::uint32_t kFileDeviceSmartcard = 0x31;
    return (kFileDeviceSmartcard << 16) | (code << 2);
#else
    return 0x42000000U + code; // pcsc-lite's SCARD_CTL_CODE
#endif
}

template <typename F, typename... Args> TPCSCResult TPCSCRaw::Call(F fn, Args... args) const {
    if (!FValid || fn == nullptr)
        return pcsc::kUnsupportedFeature;
    return static_cast<TPCSCResult>(fn(args...));
}

TPCSCResult TPCSCRaw::SCardEstablishContext(DWORD scope, const void* reserved1, const void* reserved2,
                                            SCARDCONTEXT& context) const {
    return Call(FSCardEstablishContext, scope, reserved1, reserved2, &context);
}
TPCSCResult TPCSCRaw::SCardReleaseContext(SCARDCONTEXT context) const {
    return Call(FSCardReleaseContext, context);
}
TPCSCResult TPCSCRaw::SCardIsValidContext(SCARDCONTEXT context) const {
    return Call(FSCardIsValidContext, context);
}
TPCSCResult TPCSCRaw::SCardCancel(SCARDCONTEXT context) const { return Call(FSCardCancel, context); }
TPCSCResult TPCSCRaw::SCardListReaders(SCARDCONTEXT context, const char* groups, char* readers,
                                       DWORD& size) const {
    return Call(FSCardListReaders, context, groups, readers, &size);
}
TPCSCResult TPCSCRaw::SCardListReaderGroups(SCARDCONTEXT context, char* groups, DWORD& size) const {
    return Call(FSCardListReaderGroups, context, groups, &size);
}
TPCSCResult TPCSCRaw::SCardGetStatusChange(SCARDCONTEXT context, DWORD timeoutMs, SCARD_READERSTATE* states,
                                           DWORD count) const {
    return Call(FSCardGetStatusChange, context, timeoutMs, states, count);
}
TPCSCResult TPCSCRaw::SCardConnect(SCARDCONTEXT context, const char* reader, DWORD shareMode,
                                   DWORD preferredProtocols, SCARDHANDLE& cardHandle,
                                   DWORD& activeProtocol) const {
    return Call(FSCardConnect, context, reader, shareMode, preferredProtocols, &cardHandle, &activeProtocol);
}
TPCSCResult TPCSCRaw::SCardReconnect(SCARDHANDLE card, DWORD shareMode, DWORD preferredProtocols,
                                     DWORD initialization, DWORD& activeProtocol) const {
    return Call(FSCardReconnect, card, shareMode, preferredProtocols, initialization, &activeProtocol);
}
TPCSCResult TPCSCRaw::SCardDisconnect(SCARDHANDLE card, DWORD disposition) const {
    return Call(FSCardDisconnect, card, disposition);
}
TPCSCResult TPCSCRaw::SCardBeginTransaction(SCARDHANDLE card) const { return Call(FSCardBeginTransaction, card); }
TPCSCResult TPCSCRaw::SCardEndTransaction(SCARDHANDLE card, DWORD disposition) const {
    return Call(FSCardEndTransaction, card, disposition);
}
TPCSCResult TPCSCRaw::SCardStatus(SCARDHANDLE card, char* readerNames, DWORD* readerNamesSize, DWORD* state,
                                  DWORD* protocol, std::uint8_t* atr, DWORD* atrLength) const {
    return Call(FSCardStatus, card, readerNames, readerNamesSize, state, protocol, atr, atrLength);
}
TPCSCResult TPCSCRaw::SCardTransmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci,
                                    const std::uint8_t* sendBuffer, DWORD sendLength, SCARD_IO_REQUEST* recvPci,
                                    std::uint8_t* recvBuffer, DWORD* recvLength) const {
    return Call(FSCardTransmit, card, sendPci, sendBuffer, sendLength, recvPci, recvBuffer, recvLength);
}
TPCSCResult TPCSCRaw::SCardControl(SCARDHANDLE card, DWORD controlCode, const void* inBuffer, DWORD inSize,
                                   void* outBuffer, DWORD outSize, DWORD* bytesReturned) const {
    return Call(FSCardControl, card, controlCode, inBuffer, inSize, outBuffer, outSize, bytesReturned);
}
TPCSCResult TPCSCRaw::SCardGetAttrib(SCARDHANDLE card, DWORD attrId, std::uint8_t* attr,
                                     DWORD* attrLength) const {
    return Call(FSCardGetAttrib, card, attrId, attr, attrLength);
}
TPCSCResult TPCSCRaw::SCardSetAttrib(SCARDHANDLE card, DWORD attrId, const std::uint8_t* attr,
                                     DWORD attrLength) const {
    return Call(FSCardSetAttrib, card, attrId, attr, attrLength);
}
TPCSCResult TPCSCRaw::SCardFreeMemory(SCARDCONTEXT context, const void* memory) const {
    return Call(FSCardFreeMemory, context, memory);
}
TPCSCResult TPCSCRaw::SCardListCards(SCARDCONTEXT context, const std::uint8_t* atr, const void* guidInterfaces,
                                     DWORD guidInterfacesCount, char* cards, DWORD* cardsSize) const {
    return Call(FSCardListCards, context, atr, guidInterfaces, guidInterfacesCount, cards, cardsSize);
}
TPCSCResult TPCSCRaw::SCardListInterfaces(SCARDCONTEXT context, const char* card, void* guidInterfaces,
                                          DWORD* guidInterfacesCount) const {
    return Call(FSCardListInterfaces, context, card, guidInterfaces, guidInterfacesCount);
}
TPCSCResult TPCSCRaw::SCardGetProviderId(SCARDCONTEXT context, const char* card, void* guidProviderId) const {
    return Call(FSCardGetProviderId, context, card, guidProviderId);
}
TPCSCResult TPCSCRaw::SCardLocateCards(SCARDCONTEXT context, const char* cards, SCARD_READERSTATE* states,
                                       DWORD count) const {
    return Call(FSCardLocateCards, context, cards, states, count);
}

} // namespace kalvo
