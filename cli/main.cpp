// kalvo-cli: the card's reports and operations from the command line, one subcommand per word.
#include "card_flow.h"
#include "cli_command.h"
#include "command_line.h"
#include "terminal.h"

#include <array>
#include <cstdlib>
#include <iostream>

namespace kalvo::cli {
namespace {

// Every command, in the order of the list that usage prints.
const std::array<const CliCommand*, 7> kCommands{&kCertsCommand,   &kDiagnoseCommand, &kPinCommand,
                                                 &kReadersCommand, &kReportCommand,   &kStatusCommand,
                                                 &kWatchCommand};

void PrintUsage(std::ostream& out) {
    out << "usage: kalvo-cli COMMAND [ARGUMENTS]\n\ncommands:\n";
    for (const CliCommand* c : kCommands)
        out << "  " << c->Name << (c->Usage.empty() ? "" : " ") << c->Usage << "\n      " << c->Summary
            << "\n";
}

} // namespace
} // namespace kalvo::cli

int main(int argc, char** argv) {
    using namespace kalvo::cli;
    const Utf8Console console;
    std::vector<std::string> args = CommandLineArguments(argc, argv);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        PrintUsage(args.empty() ? std::cerr : std::cout);
        return args.empty() ? kExitUsage : 0;
    }
    const std::string name = args[0];
    args.erase(args.begin());
    for (const CliCommand* c : kCommands) {
        if (c->Name != name)
            continue;
        const int status = RunCommand(*c, args, {std::cout, std::cerr});
        if (CallsLeftRunning() != 0) {
            // A thread is still inside a PC/SC call that will never return: end without joining it and
            // without the static destructors it could still run into.
            std::cout.flush();
            std::cerr.flush();
            std::_Exit(status);
        }
        return status;
    }
    std::cerr << "kalvo-cli: unknown command \"" << name << "\"\n";
    PrintUsage(std::cerr);
    return kExitUsage;
}
