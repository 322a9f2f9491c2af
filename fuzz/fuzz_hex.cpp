// Fuzzes the hexadecimal conversions, the tag search and the status-word texts with arbitrary input.
#include "hex.h"
#include "pin_status.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const kalvo::TBytes bytes(data, data + size);

    const auto parsed = kalvo::HexToBytes(text);
    // What BytesToHex writes, HexToBytes reads back unchanged.
    if (kalvo::HexToBytes(kalvo::BytesToHex(bytes)) != bytes)
        __builtin_trap();
    if (parsed.size() > size / 2 + 1)
        __builtin_trap();

    (void)kalvo::HexToDecStr(text);
    for (char c : text)
        (void)kalvo::HexDigitValue(c);
    if (size >= 2) {
        (void)kalvo::SW12ToText(static_cast<std::uint16_t>((data[0] << 8) | data[1]));
        (void)kalvo::HexPairToByte(static_cast<char>(data[0]), static_cast<char>(data[1]));
    }

    // The tag search over card answers: both as raw text and as the hex text of the bytes.
    const auto value = kalvo::FindTagValue(text, "DF21");
    if (value && value->size() > text.size())
        __builtin_trap();
    (void)kalvo::GetTagValue(kalvo::BytesToHex(bytes), "DF21");
    if (size > 4)
        (void)kalvo::GetTagValue(text.substr(4), text.substr(0, 4));
    return 0;
}
