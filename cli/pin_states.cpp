// The PIN-state refresh of kalvo-cli pin.
#include "pin_states.h"

namespace kalvo::cli {

// HOOK: the card layer's ReadPinStates (card state and recognition) is not in kalvo_card yet. When it is,
// this function finds the HPC card's reader, runs ReadPinStates and prints each secret's tries line and
// status line in the order PIN, PUK, SPIN, TPIN. Until then it says so and prints nothing on out.
bool PrintFreshPinStates(std::ostream& out, std::ostream& err) {
    static_cast<void>(out);
    err << "kalvo-cli: PIN states not shown: this build has no card-state reader yet\n";
    return false;
}

} // namespace kalvo::cli
