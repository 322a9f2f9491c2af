// Escaping of outside texts before they are shown; the rules are Mirtan's for its list, shared with Kalvo.
#include "escape_text.h"

#include <cstdint>

namespace kalvo {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// The length of the valid UTF-8 sequence at text[at] and its character, or 0 when none starts there
// (overlong forms, surrogates and values past U+10FFFF are no valid sequence).
std::size_t DecodeOne(std::string_view text, std::size_t at, char32_t& character) {
    const auto byte = [&text](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t first = byte(at);
    if (first < 0x80) {
        character = first;
        return 1;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if ((first & 0xE0) == 0xC0) {
        length = 2, value = first & 0x1F, smallest = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3, value = first & 0x0F, smallest = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4, value = first & 0x07, smallest = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - at < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        value = value << 6 | (byte(at + i) & 0x3F);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    character = value;
    return length;
}

void AppendEscape(std::string& out, char32_t character) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out.push_back(kDigits[(character >> shift) & 0xF]);
    }
}

} // namespace

bool MovesShownText(char32_t c) noexcept {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || c == 0x2028 ||
           c == 0x2029 || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string EscapeShownText(std::string_view utf8) {
    std::string shown;
    shown.reserve(utf8.size());
    std::size_t at = 0;
    while (at < utf8.size()) {
        char32_t character = 0;
        const std::size_t length = DecodeOne(utf8, at, character);
        if (length == 0) {
            shown += kReplacement;
            ++at;
        } else if (MovesShownText(character)) {
            AppendEscape(shown, character);
            at += length;
        } else {
            shown.append(utf8, at, length);
            at += length;
        }
    }
    return shown;
}

} // namespace kalvo
