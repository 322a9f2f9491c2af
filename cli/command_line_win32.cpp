// The program's arguments on Windows: the wide command line, split as the C runtime splits argv, in UTF-8.
#include "command_line.h"
#include "wide_text_win32.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

namespace kalvo::cli {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv + 1, argv + argc);
    }
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i) {
        args.push_back(kalvo::Utf8FromWide(wide[i]));
    }
    LocalFree(wide);
    return args;
}

} // namespace kalvo::cli
