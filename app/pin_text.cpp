// PinText: wiping of PIN buffers.
#include "pin_text.h"

#include <openssl/crypto.h>
#include <utility>

namespace kalvo {

PinText::PinText(std::vector<char>&& digits) noexcept : FDigits(std::move(digits)) {}

PinText::~PinText() {
    clear();
}

PinText& PinText::operator=(PinText&& other) noexcept {
    if (this != &other) {
        clear();
        FDigits = std::move(other.FDigits);
    }
    return *this;
}

void PinText::clear() noexcept {
    // OPENSSL_cleanse, unlike memset, is not removed by the optimiser as a dead store.
    if (FDigits.capacity() != 0) {
        FDigits.resize(FDigits.capacity());
        OPENSSL_cleanse(FDigits.data(), FDigits.size());
    }
    FDigits.clear();
}

} // namespace kalvo
