// The PIN-state refresh of kalvo-cli pin: the tries and states come from the card itself, not the middleware.
#include "pin_states.h"

#include "card_status.h"

namespace kalvo::cli {

bool PrintFreshPinStates(const std::string& pcscLibrary, std::ostream& out, std::ostream& err) {
    const CardStatus status = ReadCardStatus(pcscLibrary);
    if (!status.ReaderName.empty()) {
        PrintPinLines(status, out);
    }
    if (status.Exit != kExitRead) {
        err << "kalvo-cli: PIN states not read: " << status.Reason << '\n';
        return false;
    }
    return true;
}

} // namespace kalvo::cli
