// The program's arguments as UTF-8: one file per platform (argv as given; Windows' wide command line).
#pragma once

#include <string>
#include <vector>

namespace kalvo::cli {

// The arguments after the program's name. On Windows argv holds the ANSI code page, in which a path with
// other letters cannot be written; the wide command line holds them all.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

} // namespace kalvo::cli
