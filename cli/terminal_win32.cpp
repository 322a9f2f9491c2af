// The terminal on Windows: the console's input mode without ENABLE_ECHO_INPUT for the read, and what is typed
// taken as the console's UTF-16 characters, so a letter arrives whatever the console's code page.
#include "terminal.h"

// clang-format off
#include <windows.h>
// clang-format on

#include <cstdio>
#include <io.h>
#include <iostream>

namespace kalvo::cli {
namespace {

constexpr wchar_t kEndOfInput = 0x1A; // Ctrl-Z, the console's end of input

// Standard input as the C runtime holds it, so that input redirected inside the program is read the same way.
HANDLE InputHandle() {
    return reinterpret_cast<HANDLE>(_get_osfhandle(0));
}

// The mode to put back if the user presses Ctrl-C or closes the window while echo is off: the console
// outlives the program, and the shell would go on reading without echo.
HANDLE g_console = nullptr;
DWORD g_savedMode = 0;

BOOL WINAPI RestoreConsoleMode(DWORD) {
    SetConsoleMode(g_console, g_savedMode);
    return FALSE; // on to the next handler, in the end the one that ends the process
}

class EchoOff {
public:
    explicit EchoOff(HANDLE console) : console_(console) {
        if (!GetConsoleMode(console_, &saved_)) {
            return;
        }
        g_console = console_;
        g_savedMode = saved_;
        handler_ = SetConsoleCtrlHandler(RestoreConsoleMode, TRUE) != 0;
        // Line input stays on: the console edits the line (backspace) and hands it over at Enter.
        const DWORD quiet = (saved_ | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~DWORD{ENABLE_ECHO_INPUT};
        active_ = SetConsoleMode(console_, quiet) != 0;
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    ~EchoOff() {
        if (active_) {
            SetConsoleMode(console_, saved_);
        }
        if (handler_) {
            SetConsoleCtrlHandler(RestoreConsoleMode, FALSE);
        }
    }

private:
    HANDLE console_;
    DWORD saved_ = 0;
    bool active_ = false;
    bool handler_ = false;
};

void AppendUtf8(SecretText& line, char32_t c) {
    const auto put = [&line](unsigned v) { line.Append(static_cast<char>(v)); };
    if (c < 0x80) {
        put(static_cast<unsigned>(c));
    } else if (c < 0x800) {
        put(0xC0 | (c >> 6));
        put(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        put(0xE0 | (c >> 12));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    } else {
        put(0xF0 | (c >> 18));
        put(0x80 | ((c >> 12) & 0x3F));
        put(0x80 | ((c >> 6) & 0x3F));
        put(0x80 | (c & 0x3F));
    }
}

// One line from the console, a UTF-16 unit at a time so that nothing of the next line waits in a buffer of
// ours; surrogate pairs are joined, a lone surrogate becomes U+FFFD.
bool ReadConsoleLine(HANDLE console, SecretText& line) {
    line.Clear();
    char32_t high = 0;
    for (;;) {
        wchar_t unit = 0;
        DWORD got = 0;
        if (!ReadConsoleW(console, &unit, 1, &got, nullptr) || got != 1 || unit == kEndOfInput) {
            return false;
        }
        if (high != 0) {
            const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
            AppendUtf8(line, low ? 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00) : 0xFFFD);
            high = 0;
            if (low) {
                continue;
            }
        }
        if (unit == L'\n') {
            return true;
        }
        if (unit == L'\r') {
            continue; // the console ends a line with CR LF
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            high = unit;
        } else {
            AppendUtf8(line, unit >= 0xDC00 && unit <= 0xDFFF ? 0xFFFD : unit);
        }
    }
}

} // namespace

bool InputIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(InputHandle(), &mode) != 0;
}

int ReadInputByte() {
    unsigned char c = 0;
    return _read(0, &c, 1) == 1 ? c : EOF;
}

bool ReadLineWithoutEcho(std::string_view prompt, SecretText& line) {
    const HANDLE console = InputHandle();
    bool read = false;
    {
        EchoOff quiet(console);
        std::cerr << prompt << std::flush;
        read = ReadConsoleLine(console, line);
    }
    std::cerr << '\n';
    return read;
}

Utf8Console::Utf8Console() : savedCodePage_(GetConsoleOutputCP()) {
    if (savedCodePage_ != 0) {
        SetConsoleOutputCP(CP_UTF8);
    }
}

Utf8Console::~Utf8Console() {
    if (savedCodePage_ != 0) {
        SetConsoleOutputCP(savedCodePage_);
    }
}

} // namespace kalvo::cli
