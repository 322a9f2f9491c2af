// UTF-8 <-> UTF-16 for the Windows edge of the core, where the system's wide functions are called.
#pragma once

#include <string>
#include <string_view>

namespace kalvo {

// Both keep embedded NULs, so a multi-string ("a\0b\0\0") converts whole. Invalid input becomes U+FFFD.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

} // namespace kalvo
