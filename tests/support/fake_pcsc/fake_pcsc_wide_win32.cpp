// The fake's winscard.dll face: the wide ...W exports, converting to and from the UTF-8 the fake keeps its
// readers in. The fake's own 8-bit functions (the ...A names on Windows) are not exported, so a binding that
// took them by mistake finds nothing; the conversion here is the system's, independent of the binding's.
#include "fake_pcsc.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Utf8(const wchar_t* text, std::size_t units) {
    if (text == nullptr || units == 0)
        return {};
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), out.data(), n, nullptr, nullptr);
    return out;
}

std::string Utf8(const wchar_t* text) {
    return text ? Utf8(text, std::wcslen(text)) : std::string();
}

std::wstring Wide(const char* text, std::size_t bytes) {
    if (bytes == 0)
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(bytes), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(bytes), out.data(), n);
    return out;
}

// Fetches a text (name or multi-string) from one of the fake's 8-bit functions and answers it in the caller's
// wide buffer of *units characters. A size query answers the UTF-8 length, never less than the UTF-16 one.
template <typename Fetch> LONG AnswerWide(Fetch fetch, LPWSTR out, LPDWORD units) {
    if (units == nullptr)
        return fetch(nullptr, nullptr);
    if (out == nullptr)
        return fetch(nullptr, units);
    std::vector<char> narrow(static_cast<std::size_t>(*units) * 3 + 2, '\0');
    DWORD bytes = static_cast<DWORD>(narrow.size());
    const LONG r = fetch(narrow.data(), &bytes);
    if (r == SCARD_E_INSUFFICIENT_BUFFER)
        *units = bytes;
    if (r != SCARD_S_SUCCESS)
        return r;
    const std::wstring wide = Wide(narrow.data(), std::min<std::size_t>(bytes, narrow.size()));
    if (wide.size() > *units) {
        *units = static_cast<DWORD>(wide.size());
        return SCARD_E_INSUFFICIENT_BUFFER;
    }
    std::copy(wide.begin(), wide.end(), out);
    *units = static_cast<DWORD>(wide.size());
    return SCARD_S_SUCCESS;
}

// The 8-bit twins of the caller's wide reader-state records.
struct NarrowStates {
    std::vector<std::string> names;
    std::vector<SCARD_READERSTATEA> states;

    NarrowStates(const SCARD_READERSTATEW* from, DWORD count) : names(count), states(count) {
        for (DWORD i = 0; i < count; ++i) {
            names[i] = Utf8(from[i].szReader);
            SCARD_READERSTATEA& to = states[i];
            to = SCARD_READERSTATEA{};
            to.szReader = from[i].szReader ? names[i].c_str() : nullptr;
            to.pvUserData = from[i].pvUserData;
            to.dwCurrentState = from[i].dwCurrentState;
            to.dwEventState = from[i].dwEventState;
            to.cbAtr = from[i].cbAtr;
            std::memcpy(to.rgbAtr, from[i].rgbAtr, sizeof(to.rgbAtr));
        }
    }

    void CopyBack(SCARD_READERSTATEW* to) const {
        for (std::size_t i = 0; i < states.size(); ++i) {
            to[i].dwEventState = states[i].dwEventState;
            to[i].cbAtr = states[i].cbAtr;
            std::memcpy(to[i].rgbAtr, states[i].rgbAtr, sizeof(to[i].rgbAtr));
        }
    }
};

} // namespace

extern "C" {

LONG WINAPI SCardListReadersW(SCARDCONTEXT hContext, LPCWSTR, LPWSTR mszReaders, LPDWORD pcchReaders) {
    return AnswerWide([&](LPSTR out, LPDWORD n) { return SCardListReadersA(hContext, nullptr, out, n); },
                      mszReaders, pcchReaders);
}

LONG WINAPI SCardListReaderGroupsW(SCARDCONTEXT hContext, LPWSTR mszGroups, LPDWORD pcchGroups) {
    return AnswerWide([&](LPSTR out, LPDWORD n) { return SCardListReaderGroupsA(hContext, out, n); },
                      mszGroups, pcchGroups);
}

#ifndef FAKE_PCSC_OMIT_GETSTATUSCHANGE
LONG WINAPI SCardGetStatusChangeW(SCARDCONTEXT hContext, DWORD dwTimeout, LPSCARD_READERSTATEW rgReaderStates,
                                  DWORD cReaders) {
    NarrowStates narrow(rgReaderStates, cReaders);
    const LONG r = SCardGetStatusChangeA(hContext, dwTimeout, narrow.states.data(), cReaders);
    narrow.CopyBack(rgReaderStates);
    return r;
}
#endif

LONG WINAPI SCardConnectW(SCARDCONTEXT hContext, LPCWSTR szReader, DWORD dwShareMode,
                          DWORD dwPreferredProtocols, LPSCARDHANDLE phCard, LPDWORD pdwActiveProtocol) {
    const std::string name = Utf8(szReader);
    return SCardConnectA(hContext, szReader ? name.c_str() : nullptr, dwShareMode, dwPreferredProtocols,
                         phCard, pdwActiveProtocol);
}

#ifndef FAKE_PCSC_OMIT_SCARDSTATUS
LONG WINAPI SCardStatusW(SCARDHANDLE hCard, LPWSTR szReaderName, LPDWORD pcchReaderLen, LPDWORD pdwState,
                         LPDWORD pdwProtocol, LPBYTE pbAtr, LPDWORD pcbAtrLen) {
    return AnswerWide(
        [&](LPSTR out, LPDWORD n) {
            return SCardStatusA(hCard, out, n, pdwState, pdwProtocol, pbAtr, pcbAtrLen);
        },
        szReaderName, pcchReaderLen);
}
#endif

} // extern "C"
