// Wiping of PIN buffers.
#include "secret_text.h"

#include "secure_wipe.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kalvo {
namespace {
// Far above the 8 digits of the longest PIN the card takes, so that a mistyped long line still fits.
constexpr std::size_t kReserved = 128;
} // namespace

void WipeString(std::string& text) noexcept {
    // The whole capacity: characters beyond size() may still hold an earlier, longer PIN.
    if (text.capacity() > 0) {
        SecureWipe(text.data(), text.capacity());
    }
}

SecretText::SecretText(std::string_view text)
    : FData(std::make_unique<char[]>(std::max(kReserved, text.size()))), FSize(text.size()),
      FCapacity(std::max(kReserved, text.size())) {
    if (!text.empty()) {
        std::memcpy(FData.get(), text.data(), text.size());
    }
}

SecretText::SecretText(SecretText&& other) noexcept
    : FData(std::move(other.FData)), FSize(std::exchange(other.FSize, 0)),
      FCapacity(std::exchange(other.FCapacity, 0)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        Release();
        FData = std::move(other.FData);
        FSize = std::exchange(other.FSize, 0);
        FCapacity = std::exchange(other.FCapacity, 0);
    }
    return *this;
}

SecretText::~SecretText() {
    Release();
}

void SecretText::Append(char c) {
    if (FSize == FCapacity) {
        const std::size_t capacity = std::max(kReserved, 2 * FCapacity);
        const std::size_t size = FSize;
        auto bigger = std::make_unique<char[]>(capacity);
        if (size > 0) {
            std::memcpy(bigger.get(), FData.get(), size);
        }
        Release();
        FData = std::move(bigger);
        FCapacity = capacity;
        FSize = size;
    }
    FData[FSize++] = c;
}

void SecretText::Clear() noexcept {
    if (FCapacity > 0) {
        SecureWipe(FData.get(), FCapacity);
    }
    FSize = 0;
}

void SecretText::Release() noexcept {
    Clear();
    FData.reset();
    FCapacity = 0;
}

} // namespace kalvo
