// kalvo-cli's main over a list of commands.
#include "program.h"

#include <cstdlib>
#include <iostream>

namespace kalvo::cli {
namespace {

void PrintUsage(CommandList commands, std::ostream& out) {
    out << "usage: kalvo-cli COMMAND [ARGUMENTS]\n\ncommands:\n";
    for (const CliCommand* c : commands)
        out << "  " << c->Name << (c->Usage.empty() ? "" : " ") << c->Usage << "\n      " << c->Summary
            << "\n";
#ifndef _WIN32
    // Only the Linux build has the front (front_main.cpp), which can fail to start this program.
    out << "\nexit status " << kExitNoFullProgram
        << ": kalvo-cli-full, which runs this list and every command but readers, status and watch,\n"
           "could not be started (one line on standard error names it and says why)\n";
#endif
}

} // namespace

const CliCommand* FindCommand(CommandList commands, const std::vector<std::string>& args) {
    if (args.empty())
        return nullptr;
    for (const CliCommand* c : commands)
        if (c->Name == args[0])
            return c;
    return nullptr;
}

int RunProgram(CommandList commands, std::vector<std::string> args) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        PrintUsage(commands, args.empty() ? std::cerr : std::cout);
        return args.empty() ? kExitUsage : 0;
    }
    const CliCommand* command = FindCommand(commands, args);
    if (command == nullptr) {
        std::cerr << "kalvo-cli: unknown command \"" << args[0] << "\"\n";
        PrintUsage(commands, std::cerr);
        return kExitUsage;
    }
    args.erase(args.begin());
    const int status = RunCommand(*command, args, {std::cout, std::cerr});
    if (CallsLeftRunning() != 0) {
        // A thread is still inside a PC/SC call that will never return: end without joining it and
        // without the static destructors it could still run into.
        std::cout.flush();
        std::cerr.flush();
        std::_Exit(status);
    }
    return status;
}

} // namespace kalvo::cli
