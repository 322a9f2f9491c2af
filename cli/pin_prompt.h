// Reading a PIN for kalvo-cli: without echo on a terminal, one line of standard input otherwise.
#pragma once

#include "secret_text.h"

#include <string_view>

namespace kalvo::cli {

// Asks with "label: " on the terminal, or reads the next line when standard input is not a terminal.
// False at end of input or on an interrupted read: the command then counts as cancelled.
bool ReadPin(std::string_view label, SecretText& pin);

} // namespace kalvo::cli
