// A PIN held in memory only as long as needed and wiped when it goes away.
#pragma once

#include <string>
#include <string_view>

namespace kalvo {

// Overwrites the characters of a string in a way the compiler may not drop.
void WipeString(std::string& text) noexcept;

// Owns the text of one PIN. Copies are refused so that no unwiped duplicate is left behind; a move wipes
// the source's buffer too, because a short string lives inside the object and moving only copies it.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text) : FText(text) {}
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(SecretText&& other) noexcept;
    ~SecretText() { WipeString(FText); }

    std::string_view View() const noexcept { return FText; }
    bool Empty() const noexcept { return FText.empty(); }
    // Appends one character; the buffer is reserved up front so that growth leaves no freed copy.
    void Append(char c);
    void Clear() noexcept { WipeString(FText); FText.clear(); }

private:
    std::string FText;
};

} // namespace kalvo
