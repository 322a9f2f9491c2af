// Standard input for a secret, and the console's text: one file per platform (termios and a descriptor on
// POSIX, the console API on Windows).
#pragma once

#include "secret_text.h"

#include <string_view>

namespace kalvo::cli {

// True when standard input is an interactive terminal (a console on Windows), not a pipe or a file.
bool InputIsTerminal();

// The next byte of standard input, read from the descriptor itself, or EOF.
int ReadInputByte();

// One line of standard input as bytes, without its line end (pin_prompt.cpp); false at end of input before
// anything was read.
bool ReadByteLine(SecretText& line);

// Shows prompt on standard error and reads one line typed at the terminal with its echo off, as UTF-8. The
// terminal's settings come back on every path, an interrupt (Ctrl-C) included. False at end of input or when
// the read is interrupted.
bool ReadLineWithoutEcho(std::string_view prompt, SecretText& line);

// While one lives, the console shows the program's UTF-8 text as such (a Windows console starts in the OEM
// code page); a POSIX terminal needs nothing.
class Utf8Console {
public:
    Utf8Console();
    ~Utf8Console();
    Utf8Console(const Utf8Console&) = delete;
    Utf8Console& operator=(const Utf8Console&) = delete;

private:
    // Only Windows has a code page to put back.
    [[maybe_unused]] unsigned savedCodePage_ = 0;
};

} // namespace kalvo::cli
