// The PC/SC binding's text-taking operations on pcsc-lite, whose functions take UTF-8 as the program does.
#include "pcsc_raw.h"

namespace kalvo {

// Forwards the text-taking operations to pcsc-lite with no conversion, since both sides use 8-bit
// text. The empty suffix makes Initialize look up the plain export names, and each operation then
// passes the caller's own buffers, sizes and records through Call. Lengths are therefore bytes on
// both sides, and whatever the library writes lands directly in the caller's memory.
const char* TPCSCRaw::TextExportSuffix() {
    return "";
}

std::uint32_t TPCSCRaw::SCardCTLCode(std::uint32_t code) {
    // The function number is added, not shifted as on Windows: 0x801 gives 0x42000801. A code
    // built for one platform is thus wrong on the other.
    return 0x42000000U + code; // pcsc-lite's SCARD_CTL_CODE
}

TPCSCResult TPCSCRaw::SCardListReaders(SCARDCONTEXT context, const char* groups, char* readers,
                                       DWORD& size) const {
    // With readers null, pcsc-lite only reports the needed length in size; otherwise size goes in
    // as the capacity and comes back as the length of the multi-string, final NUL included.
    return Call(FSCardListReaders, context, groups, readers, &size);
}
TPCSCResult TPCSCRaw::SCardListReaderGroups(SCARDCONTEXT context, char* groups, DWORD& size) const {
    return Call(FSCardListReaderGroups, context, groups, &size);
}
TPCSCResult TPCSCRaw::SCardGetStatusChange(SCARDCONTEXT context, DWORD timeoutMs, SCARD_READERSTATE* states,
                                           DWORD count) const {
    // The caller's array goes to the library as it is, so event states and ATRs are updated in
    // place and need no copying back.
    return Call(FSCardGetStatusChange, context, timeoutMs, states, count);
}
TPCSCResult TPCSCRaw::SCardConnect(SCARDCONTEXT context, const char* reader, DWORD shareMode,
                                   DWORD preferredProtocols, SCARDHANDLE& cardHandle,
                                   DWORD& activeProtocol) const {
    return Call(FSCardConnect, context, reader, shareMode, preferredProtocols, &cardHandle, &activeProtocol);
}
TPCSCResult TPCSCRaw::SCardStatus(SCARDHANDLE card, char* readerNames, DWORD* readerNamesSize, DWORD* state,
                                  DWORD* protocol, std::uint8_t* atr, DWORD* atrLength) const {
    return Call(FSCardStatus, card, readerNames, readerNamesSize, state, protocol, atr, atrLength);
}
TPCSCResult TPCSCRaw::SCardListCards(SCARDCONTEXT context, const std::uint8_t* atr,
                                     const void* guidInterfaces, DWORD guidInterfacesCount, char* cards,
                                     DWORD* cardsSize) const {
    // Where the library lacks this export the slot is null, and Call returns before any argument
    // is used, leaving cards and cardsSize unchanged.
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
