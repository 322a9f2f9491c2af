// The PIN states read from the card after a PIN operation.
#pragma once

#include "card_state.h"

#include <optional>
#include <ostream>
#include <string>

namespace kalvo::cli {

// Reads the four PIN records from the HPC card over PC/SC (pcscLibrary) and prints each secret's tries and
// status lines; says on err why when they could not be read. True when all four were read. read, when given,
// receives the records that were read (none when the reading did not end).
bool PrintFreshPinStates(const std::string& pcscLibrary, std::ostream& out, std::ostream& err,
                         std::optional<TPinStates>* read = nullptr);

} // namespace kalvo::cli
