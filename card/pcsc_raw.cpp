// The PC/SC binding: loading the library, binding its exports, forwarding each call.
#include "pcsc_raw.h"

#include "dynamic_library.h"

#include <string>

namespace kalvo {

namespace {

// Loads the platform's PC/SC library at run time and turns each export into a callable slot.
// Initialize opens the library, looks up the exports by name and sets FValid only when the
// required ones are there; Shutdown clears FValid and closes the handle. The operations below hand
// their slot and arguments to Call, which tests FValid and the slot before it calls the library.
// Initialize therefore has to succeed before an operation can reach a reader, and until then each
// one answers kUnsupportedFeature.
template <typename F> void Bind(void* lib, const std::string& name, F& slot) {
    // The cast takes its type from the slot, so the compiler cannot notice a name paired with the
    // wrong slot; the two must be matched by hand in Initialize.
    slot = reinterpret_cast<F>(SharedLibrarySymbol(lib, name.c_str()));
}

} // namespace

// Only the name is stored here; nothing is loaded before Initialize, so the object can be built
// where PC/SC is missing.
TPCSCRaw::TPCSCRaw(std::string libraryName) : FLibraryName(std::move(libraryName)) {}

TPCSCRaw::~TPCSCRaw() {
    if (FValid)
        Shutdown();
}

bool TPCSCRaw::Initialize() {
    if (FValid)
        return true; // already bound; loading again would leak the first handle
    // The handle stays in a local until the exports are checked, so a failed attempt leaves
    // FLibrary and FhWinSCard untouched.
    void* lib = OpenSharedLibrary(FLibraryName);
    if (lib == nullptr)
        return false;
    // Adds the platform's suffix to the exports that take text: "SCardConnect" becomes
    // "SCardConnectW" on Windows and stays as it is for pcsc-lite. The suffix must agree with
    // TPCSCChar, which the slot types use.
    const auto text = [](const char* name) { return std::string(name) + TextExportSuffix(); };

    Bind(lib, "SCardBeginTransaction", FSCardBeginTransaction);
    Bind(lib, "SCardCancel", FSCardCancel);
    Bind(lib, text("SCardConnect"), FSCardConnect);
    Bind(lib, text("SCardGetStatusChange"), FSCardGetStatusChange);
    Bind(lib, text("SCardListReaders"), FSCardListReaders);
    Bind(lib, text("SCardListCards"), FSCardListCards);
    Bind(lib, text("SCardListInterfaces"), FSCardListInterfaces);
    Bind(lib, text("SCardGetProviderId"), FSCardGetProviderId);
    Bind(lib, text("SCardListReaderGroups"), FSCardListReaderGroups);
    Bind(lib, text("SCardLocateCards"), FSCardLocateCards);
    Bind(lib, text("SCardStatus"), FSCardStatus);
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

    // These ten exports are required. The others may stay null, as the Windows-only lookups do on
    // pcsc-lite, and then only their own operation answers kUnsupportedFeature.
    const bool valid = FSCardConnect && FSCardControl && FSCardDisconnect && FSCardEstablishContext &&
                       FSCardGetAttrib && FSCardListReaders && FSCardReconnect && FSCardReleaseContext &&
                       FSCardTransmit && FSCardStatus;
    // The slots keep their addresses after this close, but Bound refuses them while FValid is
    // false, and the next Initialize assigns every slot again.
    if (!valid) {
        // The library is not usable; release it rather than keep an unused handle loaded.
        CloseSharedLibrary(lib);
        FValid = false;
        return false;
    }
    FLibrary = lib;
    FhWinSCard = reinterpret_cast<std::uintptr_t>(lib);
    // Set last, once the slots and the handle are in place, because this flag is what lets Call
    // through.
    FValid = true;
    return true;
}

bool TPCSCRaw::Shutdown() {
    // Makes a second call harmless: the handle is closed once, and the caller learns that nothing
    // was bound.
    if (!FValid)
        return false;
    // Cleared before the library is closed, so that a call starting from here on is turned away
    // instead of jumping into unloaded code.
    FValid = false;
    CloseSharedLibrary(FLibrary);
    FLibrary = nullptr;
    FhWinSCard = 0;
    return true;
}

TPCSCResult TPCSCRaw::SCardEstablishContext(DWORD scope, const void* reserved1, const void* reserved2,
                                            SCARDCONTEXT& context) const {
    // Call takes its arguments by value, so the address is passed explicitly; without it the
    // library could not fill the caller's context.
    return Call(FSCardEstablishContext, scope, reserved1, reserved2, &context);
}
TPCSCResult TPCSCRaw::SCardReleaseContext(SCARDCONTEXT context) const {
    return Call(FSCardReleaseContext, context);
}
TPCSCResult TPCSCRaw::SCardIsValidContext(SCARDCONTEXT context) const {
    return Call(FSCardIsValidContext, context);
}
TPCSCResult TPCSCRaw::SCardCancel(SCARDCONTEXT context) const {
    return Call(FSCardCancel, context);
}
TPCSCResult TPCSCRaw::SCardReconnect(SCARDHANDLE card, DWORD shareMode, DWORD preferredProtocols,
                                     DWORD initialization, DWORD& activeProtocol) const {
    return Call(FSCardReconnect, card, shareMode, preferredProtocols, initialization, &activeProtocol);
}
TPCSCResult TPCSCRaw::SCardDisconnect(SCARDHANDLE card, DWORD disposition) const {
    return Call(FSCardDisconnect, card, disposition);
}
TPCSCResult TPCSCRaw::SCardBeginTransaction(SCARDHANDLE card) const {
    return Call(FSCardBeginTransaction, card);
}
TPCSCResult TPCSCRaw::SCardEndTransaction(SCARDHANDLE card, DWORD disposition) const {
    return Call(FSCardEndTransaction, card, disposition);
}
TPCSCResult TPCSCRaw::SCardTransmit(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci,
                                    const std::uint8_t* sendBuffer, DWORD sendLength,
                                    SCARD_IO_REQUEST* recvPci, std::uint8_t* recvBuffer,
                                    DWORD* recvLength) const {
    // recvLength goes in as the capacity of recvBuffer and comes back as the length of the
    // response, so it has to be set again before each call.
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

} // namespace kalvo
