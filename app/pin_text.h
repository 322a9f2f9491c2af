// PinText: the digits of a PIN in one heap buffer that is wiped when it is released.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace kalvo {

// Move-only on purpose: a move hands the buffer over (the vector's pointer), so no second copy of
// the digits is ever left in freed memory, which a copy or a short-string std::string could do.
class PinText {
public:
    PinText() = default;
    // Takes the buffer over; its capacity should equal its size so that nothing is reallocated.
    explicit PinText(std::vector<char>&& digits) noexcept;
    ~PinText();

    PinText(PinText&& other) noexcept = default;
    PinText& operator=(PinText&& other) noexcept;
    PinText(const PinText&) = delete;
    PinText& operator=(const PinText&) = delete;

    std::string_view view() const noexcept { return {FDigits.data(), FDigits.size()}; }
    std::size_t size() const noexcept { return FDigits.size(); }
    bool empty() const noexcept { return FDigits.empty(); }

    // Overwrites the digits and forgets them.
    void clear() noexcept;

private:
    std::vector<char> FDigits;
};

} // namespace kalvo
