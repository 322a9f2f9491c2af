// The program's arguments on POSIX: argv is already the bytes the paths are made of.
#include "command_line.h"

namespace kalvo::cli {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + 1, argv + argc);
}

} // namespace kalvo::cli
