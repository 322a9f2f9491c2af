// kalvo-cli: the card's reports and operations from the command line, one subcommand per word.
#include "cli_command.h"

#include <algorithm>
#include <iostream>

namespace kalvo::cli {
namespace {

std::vector<CliCommand>& Registry() {
    static std::vector<CliCommand> commands;
    return commands;
}

void PrintUsage(std::ostream& out) {
    out << "usage: kalvo-cli COMMAND [ARGUMENTS]\n\ncommands:\n";
    for (const CliCommand& c : CliCommands()) {
        out << "  " << c.Name << (c.Usage.empty() ? "" : " ") << c.Usage << "\n      " << c.Summary << "\n";
    }
}

} // namespace

const std::vector<CliCommand>& CliCommands() { return Registry(); }

CliCommandRegistrar::CliCommandRegistrar(const CliCommand& command) {
    auto& commands = Registry();
    commands.insert(std::upper_bound(commands.begin(), commands.end(), command,
                                     [](const CliCommand& a, const CliCommand& b) { return a.Name < b.Name; }),
                    command);
}

bool TakeModuleOption(std::vector<std::string>& args, std::string& module, std::string& error) {
    module = KALVO_PKCS11_MODULE;
    for (auto it = args.begin(); it != args.end();) {
        if (*it == "--module") {
            if (it + 1 == args.end()) {
                error = "--module needs a path";
                return false;
            }
            module = *(it + 1);
            it = args.erase(it, it + 2);
        } else if (it->starts_with("--module=")) {
            module = it->substr(9);
            it = args.erase(it);
        } else {
            ++it;
        }
    }
    return true;
}

} // namespace kalvo::cli

int main(int argc, char** argv) {
    using namespace kalvo::cli;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        PrintUsage(args.empty() ? std::cerr : std::cout);
        return args.empty() ? 2 : 0;
    }
    const std::string name = args[0];
    args.erase(args.begin());
    for (const CliCommand& c : CliCommands()) {
        if (c.Name == name) {
            return c.Run(args);
        }
    }
    std::cerr << "kalvo-cli: unknown command \"" << name << "\"\n";
    PrintUsage(std::cerr);
    return 2;
}
