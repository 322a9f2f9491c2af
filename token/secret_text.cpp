// Wiping of PIN buffers.
#include "secret_text.h"

#include <openssl/crypto.h>

namespace kalvo {
namespace {
constexpr std::size_t kReserved = 128;
}

void WipeString(std::string& text) noexcept {
    // The whole capacity: characters beyond size() may still hold an earlier, longer PIN.
    if (text.capacity() > 0) {
        OPENSSL_cleanse(text.data(), text.capacity());
    }
}

SecretText::SecretText(SecretText&& other) noexcept {
    FText.reserve(other.FText.size() < kReserved ? kReserved : other.FText.size());
    FText.assign(other.FText);
    other.Clear();
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        Clear();
        FText.reserve(other.FText.size() < kReserved ? kReserved : other.FText.size());
        FText.assign(other.FText);
        other.Clear();
    }
    return *this;
}

void SecretText::Append(char c) {
    if (FText.capacity() < kReserved) {
        std::string bigger;
        bigger.reserve(kReserved);
        bigger.assign(FText);
        WipeString(FText);
        FText.swap(bigger);
    }
    FText.push_back(c);
}

} // namespace kalvo
