// windows-1250 to UTF-8 on Windows: through UTF-16 with the system's own tables.
#include "code_page.h"

#include <windows.h>

namespace kalvo {
namespace {
constexpr UINT kWindows1250 = 1250;
} // namespace

std::string HolderCodePageToUtf8(const char* bytes, std::size_t size) {
    if (size == 0) {
        return {};
    }
    const int wideSize = MultiByteToWideChar(kWindows1250, 0, bytes, static_cast<int>(size), nullptr, 0);
    if (wideSize <= 0) {
        return {};
    }
    std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
    MultiByteToWideChar(kWindows1250, 0, bytes, static_cast<int>(size), wide.data(), wideSize);
    // Windows' table passes the five bytes that windows-1250 leaves undefined through as the C1 controls of
    // the same number, and every defined byte of 80-9F stands for a letter or sign: so a C1 control here was
    // an undefined byte, and becomes U+FFFD, as iconv's are on Linux.
    for (wchar_t& c : wide) {
        if (c >= 0x80 && c <= 0x9F) {
            c = 0xFFFD;
        }
    }
    const int utf8Size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideSize, nullptr, 0, nullptr, nullptr);
    if (utf8Size <= 0) {
        return {};
    }
    std::string utf8(static_cast<std::size_t>(utf8Size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideSize, utf8.data(), utf8Size, nullptr, nullptr);
    return utf8;
}

} // namespace kalvo
