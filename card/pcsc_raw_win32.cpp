// The PC/SC binding's text-taking operations on Windows: the wide ...W exports of winscard.dll, with reader
// names converted between the program's UTF-8 and UTF-16 here, so that a name such as "Čitalnik 1", which the
// ANSI code page cannot hold, still reaches the reader. The status-change calls use the wide reader-state
// record with the wide export (the 8-bit record beside a wide export would hand the library a char* where it
// reads wchar_t*).
#include "pcsc_raw.h"
#include "wide_text_win32.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace kalvo {

namespace {

// Sizes cross in the caller's unit (UTF-8 bytes) and the library's (UTF-16 units). n UTF-16 units never make
// more than 3n bytes (a surrogate pair: two units, four bytes), and n bytes never make more than n units, so
// a size query answers that bound and a fetch gives the library as many units as the caller gave bytes: each
// operation stays one call of the library.
DWORD BytesBound(DWORD units) {
    constexpr DWORD kMax = std::numeric_limits<DWORD>::max();
    return units > kMax / 3 ? kMax : units * 3;
}

// The length of a multi-string ("a\0b\0\0") with its final NUL, or of an empty list ("\0").
std::size_t MultiStringLength(const char* text) {
    std::size_t n = 0;
    while (text[n] != '\0' || (n > 0 && text[n - 1] != '\0'))
        ++n;
    return n == 0 ? 1 : n + 1;
}

// A UTF-8 name or multi-string in its wide form; `wide` owns the text, the result is null when the input was.
const wchar_t* WideArgument(const char* text, bool multi, std::wstring& wide) {
    if (text == nullptr)
        return nullptr;
    wide = WideFromUtf8(std::string_view(text, multi ? MultiStringLength(text) : std::strlen(text) + 1));
    if (wide.empty())
        wide.push_back(L'\0');
    return wide.c_str();
}

// Hands a text the library wrote (`units` long, never trusted beyond the buffer given) to the caller's buffer
// of `size` bytes, converted; `size` becomes its length in bytes.
TPCSCResult DeliverText(const std::vector<wchar_t>& wide, DWORD units, char* out, DWORD& size) {
    const std::size_t n = std::min<std::size_t>(units, wide.size());
    const std::string text = Utf8FromWide(std::wstring_view(wide.data(), n));
    if (text.size() > size) {
        size = static_cast<DWORD>(text.size());
        return pcsc::kInsufficientBuffer;
    }
    std::memcpy(out, text.data(), text.size());
    size = static_cast<DWORD>(text.size());
    return pcsc::kSuccess;
}

// The wide twins of the caller's reader-state records, with the names converted; the ATR buffers are the
// platform's 36 bytes on both sides.
struct WideReaderStates {
    std::vector<std::wstring> names;
    std::vector<SCARD_READERSTATEW> states;

    WideReaderStates(const SCARD_READERSTATE* from, DWORD count) : names(count), states(count) {
        for (DWORD i = 0; i < count; ++i) {
            SCARD_READERSTATEW& to = states[i];
            to = SCARD_READERSTATEW{};
            to.szReader = WideArgument(from[i].szReader, false, names[i]);
            to.pvUserData = from[i].pvUserData;
            to.dwCurrentState = from[i].dwCurrentState;
            to.dwEventState = from[i].dwEventState;
            to.cbAtr = std::min<DWORD>(from[i].cbAtr, sizeof(to.rgbAtr));
            std::memcpy(to.rgbAtr, from[i].rgbAtr, sizeof(to.rgbAtr));
        }
    }

    void CopyBack(SCARD_READERSTATE* to) const {
        for (std::size_t i = 0; i < states.size(); ++i) {
            to[i].dwEventState = states[i].dwEventState;
            to[i].cbAtr = std::min<DWORD>(states[i].cbAtr, sizeof(to[i].rgbAtr));
            std::memcpy(to[i].rgbAtr, states[i].rgbAtr, sizeof(to[i].rgbAtr));
        }
    }
};

static_assert(sizeof(SCARD_READERSTATEW::rgbAtr) == sizeof(SCARD_READERSTATE::rgbAtr));

} // namespace

const char* TPCSCRaw::TextExportSuffix() {
    return "W";
}

std::uint32_t TPCSCRaw::SCardCTLCode(std::uint32_t code) {
    constexpr std::uint32_t kFileDeviceSmartcard = 0x31; // CTL_CODE(FILE_DEVICE_SMARTCARD, code, 0, 0)
    return (kFileDeviceSmartcard << 16) | (code << 2);
}

TPCSCResult TPCSCRaw::SCardListReaders(SCARDCONTEXT context, const char* groups, char* readers,
                                       DWORD& size) const {
    if (!Bound(FSCardListReaders))
        return pcsc::kUnsupportedFeature;
    std::wstring wideGroups;
    const wchar_t* g = WideArgument(groups, true, wideGroups);
    if (readers == nullptr) {
        DWORD units = 0;
        const TPCSCResult r = Call(FSCardListReaders, context, g, nullptr, &units);
        if (r == pcsc::kSuccess)
            size = BytesBound(units);
        return r;
    }
    std::vector<wchar_t> wide(size);
    DWORD units = size;
    const TPCSCResult r = Call(FSCardListReaders, context, g, wide.data(), &units);
    if (r == pcsc::kInsufficientBuffer)
        size = BytesBound(units);
    return r == pcsc::kSuccess ? DeliverText(wide, units, readers, size) : r;
}

TPCSCResult TPCSCRaw::SCardListReaderGroups(SCARDCONTEXT context, char* groups, DWORD& size) const {
    if (!Bound(FSCardListReaderGroups))
        return pcsc::kUnsupportedFeature;
    if (groups == nullptr) {
        DWORD units = 0;
        const TPCSCResult r = Call(FSCardListReaderGroups, context, nullptr, &units);
        if (r == pcsc::kSuccess)
            size = BytesBound(units);
        return r;
    }
    std::vector<wchar_t> wide(size);
    DWORD units = size;
    const TPCSCResult r = Call(FSCardListReaderGroups, context, wide.data(), &units);
    if (r == pcsc::kInsufficientBuffer)
        size = BytesBound(units);
    return r == pcsc::kSuccess ? DeliverText(wide, units, groups, size) : r;
}

TPCSCResult TPCSCRaw::SCardGetStatusChange(SCARDCONTEXT context, DWORD timeoutMs, SCARD_READERSTATE* states,
                                           DWORD count) const {
    if (!Bound(FSCardGetStatusChange))
        return pcsc::kUnsupportedFeature;
    WideReaderStates wide(states, count);
    const TPCSCResult r = Call(FSCardGetStatusChange, context, timeoutMs, wide.states.data(), count);
    wide.CopyBack(states);
    return r;
}

TPCSCResult TPCSCRaw::SCardConnect(SCARDCONTEXT context, const char* reader, DWORD shareMode,
                                   DWORD preferredProtocols, SCARDHANDLE& cardHandle,
                                   DWORD& activeProtocol) const {
    std::wstring wideReader;
    return Call(FSCardConnect, context, WideArgument(reader, false, wideReader), shareMode,
                preferredProtocols, &cardHandle, &activeProtocol);
}

TPCSCResult TPCSCRaw::SCardStatus(SCARDHANDLE card, char* readerNames, DWORD* readerNamesSize, DWORD* state,
                                  DWORD* protocol, std::uint8_t* atr, DWORD* atrLength) const {
    if (!Bound(FSCardStatus))
        return pcsc::kUnsupportedFeature;
    if (readerNamesSize == nullptr || readerNames == nullptr) {
        DWORD units = 0;
        const TPCSCResult r = Call(FSCardStatus, card, nullptr, readerNamesSize ? &units : nullptr, state,
                                   protocol, atr, atrLength);
        if (r == pcsc::kSuccess && readerNamesSize != nullptr)
            *readerNamesSize = BytesBound(units);
        return r;
    }
    std::vector<wchar_t> wide(*readerNamesSize);
    DWORD units = *readerNamesSize;
    const TPCSCResult r = Call(FSCardStatus, card, wide.data(), &units, state, protocol, atr, atrLength);
    if (r == pcsc::kInsufficientBuffer)
        *readerNamesSize = BytesBound(units);
    return r == pcsc::kSuccess ? DeliverText(wide, units, readerNames, *readerNamesSize) : r;
}

TPCSCResult TPCSCRaw::SCardListCards(SCARDCONTEXT context, const std::uint8_t* atr,
                                     const void* guidInterfaces, DWORD guidInterfacesCount, char* cards,
                                     DWORD* cardsSize) const {
    if (!Bound(FSCardListCards))
        return pcsc::kUnsupportedFeature;
    if (cardsSize == nullptr || cards == nullptr) {
        DWORD units = 0;
        const TPCSCResult r = Call(FSCardListCards, context, atr, guidInterfaces, guidInterfacesCount,
                                   nullptr, cardsSize ? &units : nullptr);
        if (r == pcsc::kSuccess && cardsSize != nullptr)
            *cardsSize = BytesBound(units);
        return r;
    }
    std::vector<wchar_t> wide(*cardsSize);
    DWORD units = *cardsSize;
    const TPCSCResult r =
        Call(FSCardListCards, context, atr, guidInterfaces, guidInterfacesCount, wide.data(), &units);
    if (r == pcsc::kInsufficientBuffer)
        *cardsSize = BytesBound(units);
    return r == pcsc::kSuccess ? DeliverText(wide, units, cards, *cardsSize) : r;
}

TPCSCResult TPCSCRaw::SCardListInterfaces(SCARDCONTEXT context, const char* card, void* guidInterfaces,
                                          DWORD* guidInterfacesCount) const {
    std::wstring wideCard;
    return Call(FSCardListInterfaces, context, WideArgument(card, false, wideCard), guidInterfaces,
                guidInterfacesCount);
}

TPCSCResult TPCSCRaw::SCardGetProviderId(SCARDCONTEXT context, const char* card, void* guidProviderId) const {
    std::wstring wideCard;
    return Call(FSCardGetProviderId, context, WideArgument(card, false, wideCard), guidProviderId);
}

TPCSCResult TPCSCRaw::SCardLocateCards(SCARDCONTEXT context, const char* cards, SCARD_READERSTATE* states,
                                       DWORD count) const {
    if (!Bound(FSCardLocateCards))
        return pcsc::kUnsupportedFeature;
    std::wstring wideCards;
    WideReaderStates wide(states, count);
    const TPCSCResult r =
        Call(FSCardLocateCards, context, WideArgument(cards, true, wideCards), wide.states.data(), count);
    wide.CopyBack(states);
    return r;
}

} // namespace kalvo
