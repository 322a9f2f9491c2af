// The terminal on POSIX: echo turned off with termios for the read, and standard input read by descriptor.
#include "terminal.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <termios.h>
#include <unistd.h>

namespace kalvo::cli {
namespace {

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
        if (tcgetattr(STDIN_FILENO, &saved_) != 0) {
            return;
        }
        g_savedTerminal = saved_;
        struct sigaction restore {};
        restore.sa_handler = RestoreTerminalAndReraise;
        sigemptyset(&restore.sa_mask);
        for (std::size_t i = 0; i < kSignals.size(); ++i) {
            sigaction(kSignals[i], &restore, &old_[i]);
        }
        handlers_ = true;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    ~EchoOff() {
        if (active_) {
            tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        }
        if (handlers_) {
            for (std::size_t i = 0; i < kSignals.size(); ++i) {
                sigaction(kSignals[i], &old_[i], nullptr);
            }
        }
    }

private:
    static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGQUIT};
    termios saved_{};
    bool active_ = false;
    bool handlers_ = false;
    std::array<struct sigaction, 3> old_{};
};

} // namespace

bool InputIsTerminal() {
    return isatty(STDIN_FILENO) != 0;
}

int ReadInputByte() {
    unsigned char c = 0;
    return ::read(STDIN_FILENO, &c, 1) == 1 ? c : EOF;
}

bool ReadLineWithoutEcho(std::string_view prompt, SecretText& line) {
    bool read = false;
    {
        // Echo goes off before the prompt shows, as getpass does: turning it off discards pending input,
        // which must not swallow what the user types once the prompt is there.
        EchoOff quiet;
        std::cerr << prompt << std::flush;
        read = ReadByteLine(line);
    }
    std::cerr << '\n';
    return read;
}

Utf8Console::Utf8Console() = default;
Utf8Console::~Utf8Console() = default;

} // namespace kalvo::cli
