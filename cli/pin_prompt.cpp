// Terminal PIN entry with echo turned off for the read and restored on every path.
#include "pin_prompt.h"

#include <cstdio>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#else
#include <csignal>
#include <termios.h>
#include <unistd.h>
#endif

namespace kalvo::cli {
namespace {

#ifndef _WIN32
// The terminal settings to put back if the user interrupts the prompt (Ctrl-C), so the shell is not left
// without echo.
termios g_savedTerminal{};

extern "C" void RestoreTerminalAndReraise(int sig) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_savedTerminal);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

class EchoOff {
public:
    EchoOff() {
        if (tcgetattr(STDIN_FILENO, &FSaved) == 0) {
            g_savedTerminal = FSaved;
            FOldInt = std::signal(SIGINT, RestoreTerminalAndReraise);
            FOldTerm = std::signal(SIGTERM, RestoreTerminalAndReraise);
            FOldQuit = std::signal(SIGQUIT, RestoreTerminalAndReraise);
            termios quiet = FSaved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            FActive = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    ~EchoOff() {
        if (FActive) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &FSaved);
        }
        if (FOldInt != nullptr) {
            std::signal(SIGINT, FOldInt);
            std::signal(SIGTERM, FOldTerm);
            std::signal(SIGQUIT, FOldQuit);
        }
    }

private:
    termios FSaved{};
    bool FActive = false;
    void (*FOldInt)(int) = nullptr;
    void (*FOldTerm)(int) = nullptr;
    void (*FOldQuit)(int) = nullptr;
};
#endif

// One byte at a time from the descriptor, not through stdio: a buffered stream reads ahead and keeps
// the following lines (the next PIN) in a buffer that nothing wipes.
int ReadByte() {
    unsigned char c = 0;
#ifdef _WIN32
    const bool got = _read(0, &c, 1) == 1;
#else
    const bool got = ::read(STDIN_FILENO, &c, 1) == 1;
#endif
    return got ? c : EOF;
}

bool ReadLine(SecretText& pin) {
    pin.Clear();
    for (;;) {
        const int c = ReadByte();
        if (c == EOF) {
            return !pin.Empty();
        }
        if (c == '\n') {
            return true;
        }
        if (c != '\r') {
            pin.Append(static_cast<char>(c));
        }
    }
}

} // namespace

bool PromptsAtTerminal() {
#ifdef _WIN32
    return false;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

bool ReadPin(std::string_view label, SecretText& pin) {
#ifndef _WIN32
    if (PromptsAtTerminal()) {
        bool read = false;
        {
            // Echo goes off before the prompt shows, as getpass does: turning it off discards pending input,
            // which must not swallow what the user types once the prompt is there.
            EchoOff quiet;
            std::cerr << label << ": " << std::flush;
            read = ReadLine(pin);
        }
        std::cerr << '\n';
        return read;
    }
#endif
    return ReadLine(pin);
}

} // namespace kalvo::cli
