// Text in the holder texts' 8-bit code page (kHolderCodePage) to UTF-8: one file per platform (iconv,
// MultiByteToWideChar).
#pragma once

#include <cstddef>
#include <string>

namespace kalvo {

// Bytes that the code page leaves undefined become U+FFFD; the rest of the text is kept.
std::string HolderCodePageToUtf8(const char* bytes, std::size_t size);

} // namespace kalvo
