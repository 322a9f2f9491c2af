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
    : data_(std::make_unique<char[]>(std::max(kReserved, text.size()))), size_(text.size()),
      capacity_(std::max(kReserved, text.size())) {
    if (!text.empty()) {
        std::memcpy(data_.get(), text.data(), text.size());
    }
}

SecretText::SecretText(SecretText&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

SecretText::~SecretText() {
    Release();
}

void SecretText::Append(char c) {
    if (size_ == capacity_) {
        const std::size_t capacity = std::max(kReserved, 2 * capacity_);
        const std::size_t size = size_;
        auto bigger = std::make_unique<char[]>(capacity);
        if (size > 0) {
            std::memcpy(bigger.get(), data_.get(), size);
        }
        Release();
        data_ = std::move(bigger);
        capacity_ = capacity;
        size_ = size;
    }
    data_[size_++] = c;
}

void SecretText::Clear() noexcept {
    if (capacity_ > 0) {
        SecureWipe(data_.get(), capacity_);
    }
    size_ = 0;
}

void SecretText::Release() noexcept {
    Clear();
    data_.reset();
    capacity_ = 0;
}

} // namespace kalvo
