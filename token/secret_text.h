// A PIN held in memory only as long as needed and wiped when it goes away.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace kalvo {

// Overwrites the characters of a string, its whole capacity, in a way the compiler may not drop.
void WipeString(std::string& text) noexcept;

// Owns the text of one PIN in a heap buffer of its own, the one type in which PINs travel from the dialog or
// the prompt to the module call.
// - Copies are refused, so no unwiped duplicate is left behind.
// - A move hands the buffer itself over (no short-string copy inside the object, as std::string would make),
//   so the source holds nothing afterwards.
// - The buffer is sized once, well above any PIN, so appending never reallocates; should it grow anyway,
//   the old buffer is wiped before it is freed.
// - Every buffer is wiped with SecureWipe, which the optimiser cannot remove as a dead store.
class SecretText {
public:
    SecretText() noexcept = default;
    explicit SecretText(std::string_view text);
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    ~SecretText();

    std::string_view View() const noexcept { return {data_.get(), size_}; }
    std::size_t Size() const noexcept { return size_; }
    bool Empty() const noexcept { return size_ == 0; }
    void Append(char c);
    // Wipes the characters and keeps the buffer for the next entry.
    void Clear() noexcept;

private:
    void Release() noexcept;

    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

} // namespace kalvo
