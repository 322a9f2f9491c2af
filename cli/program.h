// kalvo-cli's main over a list of commands: kalvo-cli-full (and kalvo-cli on Windows) runs every command; the
// Linux front (front_main.cpp) runs those that need neither X.509 nor the trust stores and hands on the rest.
#pragma once

#include "cli_command.h"

#include <span>
#include <string>
#include <vector>

namespace kalvo::cli {

using CommandList = std::span<const CliCommand* const>;

// kalvo-cli-full could not be started by the front: its own status, beside the commands' (the one env(1)
// and timeout(1) give for a program they cannot run).
inline constexpr int kExitNoFullProgram = 127;

// The command the first argument names, or nullptr (none given, --help, an unknown word).
const CliCommand* FindCommand(CommandList commands, const std::vector<std::string>& args);

// The usage for no arguments, --help, -h, help and an unknown word; otherwise the command's run. A command
// that left a call running ends the process here, without the static destructors that call could still run
// into.
int RunProgram(CommandList commands, std::vector<std::string> args);

} // namespace kalvo::cli
