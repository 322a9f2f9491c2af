// Reading a PIN for kalvo-cli: without echo on a terminal, one line of standard input otherwise.
#pragma once

#include "secret_text.h"

#include <string_view>

namespace kalvo::cli {

// Asks with "label: " on the terminal, or reads the next line when standard input is not a terminal.
// False at end of input or on an interrupted read: the command then counts as cancelled.
bool ReadPin(std::string_view label, SecretText& pin);

// True when ReadPin asks at a terminal rather than reading lines from a pipe or file.
bool PromptsAtTerminal();

} // namespace kalvo::cli
