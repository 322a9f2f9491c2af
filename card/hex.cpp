// Hexadecimal conversions and the status-word description table.
#include "hex.h"

#include <algorithm>
#include <array>
#include <utility>

namespace kalvo {

namespace {

// Converts between bytes and hexadecimal text, renders hexadecimal pairs as decimal and describes
// card status words. The two decoding paths differ in strictness: HexToBytes drops foreign
// characters before it decodes, while HexToDecStr passes each pair unfiltered to HexPairToByte,
// which computes a value for whatever it gets. Both accept either letter case through UpperAscii.
// SW12ToText looks for an exact table row first and falls back to rules on the high byte. The
// functions share only constant tables, so they can be called in any order.
char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char kDigits[] = "0123456789ABCDEF";

// The text points to a string literal and needs no freeing. The array size is written out, so it
// must change with the rows: a surplus element would hold a null text.
struct SwText {
    std::uint16_t sw;
    const char* text;
};

// The exact texts, trailing blank of 6900 and missing full stop of 6200 included.
constexpr std::array<SwText, 39> kSwTable{{
    {0x6200, "State of non-volatile memory unchanged"},
    {0x6281, "State of non-volatile memory unchanged. Part of returned data may be corrupted."},
    {0x6282, "State of non-volatile memory unchanged. End of file/record reached before reading Le bytes."},
    {0x6283, "State of non-volatile memory unchanged. Selected file invalidated."},
    {0x6284, "State of non-volatile memory unchanged. FCI not formatted."},
    {0x6300, "State of non-volatile memory changed."},
    {0x6381, "State of non-volatile memory changed. File filled up by the last write."},
    {0x6400, "State of non-volatile memory unchanged."},
    {0x6500, "State of non-volatile memory changed."},
    {0x6581, "State of non-volatile memory changed. Memory Failure."},
    {0x6700, "Wrong length."},
    {0x6800, "Functions in CLA not supported."},
    {0x6881, "Functions in CLA not supported. Logical channel not supported."},
    {0x6882, "Functions in CLA not supported. Secure messaging not supported."},
    {0x6900, "Command not allowed. "},
    {0x6981, "Command not allowed. Command incompatible with file structure."},
    {0x6982, "Command not allowed. Security status not satisfied."},
    {0x6983, "Command not allowed. Authentication method blocked."},
    {0x6984, "Command not allowed. Referenced data invalidated."},
    {0x6985, "Command not allowed. Conditions of use not satisfied."},
    {0x6986, "Command not allowed. Command not allowed (no current EF)."},
    {0x6987, "Command not allowed. Expected SM data objects missing."},
    {0x6988, "Command not allowed. SM data objects incorrect."},
    {0x6A00, "Wrong parameters P1 or P2."},
    {0x6A80, "Wrong parameter. Incorrect parameters in the data field."},
    {0x6A81, "Wrong parameter. Function not supported."},
    {0x6A82, "Wrong parameter. File not found."},
    {0x6A83, "Wrong parameter. Record not found."},
    {0x6A84, "Wrong parameter. Not enough memory space in the file."},
    {0x6A85, "Wrong parameter. Lc inconsistent with TLV structure."},
    {0x6A86, "Wrong parameters P1 or P2."},
    {0x6A87, "Wrong parameter. Lc inconsistent with P1-P2."},
    {0x6A88, "Wrong parameter. Referenced data not found."},
    {0x6B00, "Wrong parameters P1 or P2."},
    {0x6D00, "Instruction code not supported or invalid."},
    {0x6E00, "Class byte not supported."},
    {0x6F00, "Unknown error."},
    {0x9000, "OK"},
    {0x9100, "OK"},
}};

} // namespace

std::string BytesToHex(const TBytes& bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        // The high half goes first: 0xA4 picks index 10, then 4, giving "A4". Both indices stay
        // within 0 to 15.
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

std::uint8_t HexDigitValue(char c) {
    c = UpperAscii(c);
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<std::uint8_t>(c - 'A' + 10);
    // Lies outside 0 to 15, so it cannot be mistaken for a digit. HexToBytes filters its input
    // first and never gets it.
    return 255;
}

TBytes HexToBytes(std::string_view text) {
    std::string digits;
    // The extra character leaves room for the padding zero.
    digits.reserve(text.size() + 1);
    for (char c : text) {
        c = UpperAscii(c);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))
            digits.push_back(c);
    }
    // Padding at the front shifts every pair: "3B 2" becomes "03B2" and yields 0x03, 0xB2. After
    // it the count is even, so the index 2 * i + 1 below stays in range.
    if (digits.size() % 2 != 0)
        digits.insert(digits.begin(), '0');
    TBytes out(digits.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] =
            static_cast<std::uint8_t>(HexDigitValue(digits[2 * i]) * 16 + HexDigitValue(digits[2 * i + 1]));
    return out;
}

std::uint8_t HexPairToByte(char first, char second) {
    auto value = [](char c) -> unsigned {
        c = UpperAscii(c);
        // Going through unsigned char keeps codes above 127 from turning negative.
        const auto code = static_cast<unsigned>(static_cast<unsigned char>(c));
        return code <= static_cast<unsigned>('9') ? code - 48U : code - 55U; // wraps for codes below '0'
    };
    // Unsigned wrap-around is well defined and the mask keeps the low byte, so odd input still has
    // a fixed result: a space followed by '5' gives 5, and "G0" gives 0.
    return static_cast<std::uint8_t>((value(first) * 16U + value(second)) & 0xFFU);
}

std::string HexToDecStr(std::string_view text) {
    std::string out;
    // Written as i + 1 < size because size() - 1 would wrap on empty text.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out += std::to_string(HexPairToByte(text[i], text[i + 1]));
    return out;
}

std::string SW12ToText(std::uint16_t sw12) {
    // Exact rows must win over the rules below: 0x9000 gives "OK", not a count of 0 response
    // bytes.
    for (const auto& row : kSwTable)
        if (row.sw == sw12)
            return row.text;
    const unsigned sw1 = sw12 >> 8;
    const unsigned sw2 = sw12 & 0xFFU;
    // The low byte in decimal: 0x6110 reports 16 bytes.
    const std::string n = std::to_string(sw2);
    switch (sw1) {
    case 0x61:
        return n + " response bytes are still available.";
    case 0x63:
        // A high half of C marks a counter in the low half: 0x63C2 gives "Counter = 2", while
        // 0x6310 gets the general text.
        if ((sw2 >> 4) == 0xC)
            return "State of non-volatile memory changed. Counter = " + std::to_string(sw2 & 0x0FU);
        return "State of non-volatile memory changed.";
    case 0x64:
        return "State of non-volatile memory unchanged.";
    case 0x6C:
        return "Wrong length Le: " + n + " expected.";
    // Shares the text of 0x9F; only a nonzero low byte gets here, as 0x9000 is in the table.
    case 0x90:
    case 0x9F:
        return "OK. " + n + " response byte(s) available";
    case 0x91:
        return "DESFire specific error code: ";
    default:
        return "Unknown error code.";
    }
}

} // namespace kalvo
