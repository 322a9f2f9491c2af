// Reading a PIN: without echo at a terminal (terminal_posix.cpp, terminal_win32.cpp), a line of bytes
// otherwise.
#include "pin_prompt.h"

#include "terminal.h"

#include <cstdio>
#include <string>

namespace kalvo::cli {

// One byte at a time from the descriptor, not through stdio: a buffered stream reads ahead and keeps the
// following lines (the next PIN) in a buffer that nothing wipes.
bool ReadByteLine(SecretText& line) {
    line.Clear();
    for (;;) {
        const int c = ReadInputByte();
        if (c == EOF) {
            return !line.Empty();
        }
        if (c == '\n') {
            return true;
        }
        if (c != '\r') {
            line.Append(static_cast<char>(c));
        }
    }
}

bool PromptsAtTerminal() {
    return InputIsTerminal();
}

bool ReadPin(std::string_view label, SecretText& pin) {
    if (PromptsAtTerminal()) {
        return ReadLineWithoutEcho(std::string(label) + ": ", pin);
    }
    return ReadByteLine(pin);
}

} // namespace kalvo::cli
