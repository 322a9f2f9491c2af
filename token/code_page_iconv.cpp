// windows-1250 to UTF-8 on POSIX systems: iconv.
#include "code_page.h"
#include "tlv_text.h"

#include <iconv.h>

namespace kalvo {

std::string HolderCodePageToUtf8(const char* bytes, std::size_t size) {
    if (size == 0) {
        return {};
    }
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
}

} // namespace kalvo
