// TlvValueToStr: the text of a short DER value, read as the card issuer's 8-bit code page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kalvo {

// The 8-bit code page of the holder texts: windows-1250, the ANSI code page of Slovenian Windows.
inline constexpr const char* kHolderCodePage = "CP1250";

// Skips the tag, takes the next byte as the count n and returns the n bytes after it as UTF-8 text.
// A long-form length is not decoded (its first byte is the count), and a value shorter than n + 2
// gives only the bytes present: {0x0C, 0x03, 'A', 'B', 'C'} -> "ABC"; {0x0C, 0x05, 'A'} -> "A".
std::string TlvValueToStr(const std::vector<std::uint8_t>& value);

} // namespace kalvo
