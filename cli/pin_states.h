// The PIN states read from the card after a PIN operation.
#pragma once

#include <ostream>

namespace kalvo::cli {

// Prints the tries and status lines of the PIN, PUK, SPIN and TPIN as the card reports them now.
// Returns false when they could not be read.
bool PrintFreshPinStates(std::ostream& out, std::ostream& err);

} // namespace kalvo::cli
