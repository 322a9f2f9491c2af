// What the reminder keeps of a card just read, taken from the card flow's view: the front ends (the window,
// kalvo-cli) call KeepCardRead from the controller's CardRead hook.
#pragma once

#include "kept_card.h"

namespace kalvo {
struct CardView;
}

namespace kalvo::reminder {

// The card's serial number (the HPC-Entry token's, else the HPC-Qualified token's, as the report shows it),
// and of every certificate its token label, subject common name and end of validity; nothing else.
KeptCard KeptCardOf(const CardView& view);

// KeptCardOf written to file (DefaultStorePath() when empty); never throws, and a view without certificates
// writes nothing.
void KeepCardRead(const CardView& view, const std::filesystem::path& file = {}) noexcept;

} // namespace kalvo::reminder
