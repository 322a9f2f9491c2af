// Conversion of holder-extension values from windows-1250 to UTF-8.
#include "tlv_text.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#else
#include <iconv.h>
#endif

namespace kalvo {
namespace {

std::string FromCodePage(const char* bytes, std::size_t size) {
    if (size == 0) {
        return {};
    }
#ifdef _WIN32
    int wideSize = MultiByteToWideChar(1250, 0, bytes, static_cast<int>(size), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(wideSize), L'\0');
    MultiByteToWideChar(1250, 0, bytes, static_cast<int>(size), wide.data(), wideSize);
    int utf8Size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideSize, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(utf8Size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideSize, utf8.data(), utf8Size, nullptr, nullptr);
    return utf8;
#else
    iconv_t cd = iconv_open("UTF-8", kHolderCodePage);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::string(bytes, size);
    }
    // Every windows-1250 byte becomes at most three UTF-8 bytes.
    std::string out(size * 3, '\0');
    char* in = const_cast<char*>(bytes);
    std::size_t inLeft = size;
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1)) {
            break;
        }
        // The five bytes that windows-1250 leaves undefined become U+FFFD instead of ending the text.
        ++in;
        --inLeft;
        if (outLeft >= 3) {
            *outPtr++ = '\xEF';
            *outPtr++ = '\xBF';
            *outPtr++ = '\xBD';
            outLeft -= 3;
        }
    }
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
#endif
}

} // namespace

std::string TlvValueToStr(const std::vector<std::uint8_t>& value) {
    if (value.size() < 2) {
        return {};
    }
    const std::size_t count = std::min<std::size_t>(value[1], value.size() - 2);
    return FromCodePage(reinterpret_cast<const char*>(value.data() + 2), count);
}

} // namespace kalvo
