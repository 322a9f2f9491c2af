// The table of kalvo-cli's subcommands, filled by each command's file, and the module option of the token
// commands.
#include "cli_command.h"

#include <algorithm>

namespace kalvo::cli {
namespace {

std::vector<CliCommand>& Registry() {
    static std::vector<CliCommand> commands;
    return commands;
}

} // namespace

const std::vector<CliCommand>& CliCommands() {
    return Registry();
}

CliCommandRegistrar::CliCommandRegistrar(const CliCommand& command) {
    auto& commands = Registry();
    commands.insert(
        std::upper_bound(commands.begin(), commands.end(), command,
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
