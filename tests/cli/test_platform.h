// What the in-process kalvo-cli tests do differently per platform: feeding standard input and asking a
// running command to stop. One file per platform (test_platform_posix.cpp, test_platform_win32.cpp).
#pragma once

#include <string>

namespace kalvo::cli::testing {

// Standard input reads this text, through the descriptor the commands read, for the life of the object.
class InputFromText {
public:
    explicit InputFromText(const std::string& text);
    ~InputFromText();
    InputFromText(const InputFromText&) = delete;
    InputFromText& operator=(const InputFromText&) = delete;

private:
    std::string file_;
    int saved_ = -1;
};

// Asks this process to stop as a user does: SIGTERM on POSIX, Ctrl-C in the console on Windows.
void SendStopRequest();

} // namespace kalvo::cli::testing
