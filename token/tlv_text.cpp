// The text of holder-extension values.
#include "tlv_text.h"

#include "code_page.h"

#include <algorithm>

namespace kalvo {

// Turns tag-length-value bytes into UTF-8 text, never reading past the value's end even when its
// length byte promises more.
std::string TlvValueToStr(const std::vector<std::uint8_t>& value) {
    if (value.size() < 2) {
        return {};
    }
    const std::size_t count = std::min<std::size_t>(value[1], value.size() - 2);
    return HolderCodePageToUtf8(reinterpret_cast<const char*>(value.data() + 2), count);
}

} // namespace kalvo
