// Conversions between bytes and hexadecimal text, and the descriptions of ISO 7816-4 status words.
#pragma once

#include "pcsc_types.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kalvo {

// Two upper-case digits per byte, no separators: {0x00, 0xA4, 0x0C} -> "00A40C".
std::string BytesToHex(const TBytes& bytes);

// Keeps only the hexadecimal digits, pads an odd count with a leading 0: "0x1F" -> {0x00, 0x1F}.
TBytes HexToBytes(std::string_view text);

// 0-15 for a hexadecimal digit of either case, 255 for anything else.
std::uint8_t HexDigitValue(char c);

// Each pair of hexadecimal digits as its decimal value, concatenated: "0A" -> "10", "0102" -> "12".
// A trailing unpaired character is ignored.
std::string HexToDecStr(std::string_view text);

// (first * 16 + second) mod 256, where a character up to '9' counts as code - 48 and any other as code - 55.
std::uint8_t HexPairToByte(char first, char second);

// English description of a status word (SW1 in the high byte).
std::string SW12ToText(std::uint16_t sw12);

} // namespace kalvo
