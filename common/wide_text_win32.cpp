// UTF-8 <-> UTF-16 through the system's converters.
#include "wide_text_win32.h"

#include <climits>
#include <windows.h>

namespace kalvo {

std::wstring WideFromUtf8(std::string_view text) {
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX))
        return {};
    const int length = static_cast<int>(text.size());
    // With no output buffer this call only counts the UTF-16 units needed, so the string can be
    // sized before the second call fills it. The explicit length leaves no terminator in the
    // count: the two bytes C4 8D ("č") give 1 unit.
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (units <= 0)
        return {};
    std::wstring out(static_cast<std::size_t>(units), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), units);
    return out;
}

std::string Utf8FromWide(std::wstring_view text) {
    // One UTF-16 unit becomes at most three UTF-8 bytes (a surrogate pair becomes four for its two
    // units), so this bound keeps the byte count within an int.
    if (text.empty() || text.size() > static_cast<std::size_t>(INT_MAX / 3))
        return {};
    const int length = static_cast<int>(text.size());
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return {};
    std::string out(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), bytes, nullptr, nullptr);
    return out;
}

} // namespace kalvo
