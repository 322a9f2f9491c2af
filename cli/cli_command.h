// The subcommands of kalvo-cli: each source file registers its own, so adding one touches no other file.
#pragma once

#include "card_work.h"

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kalvo::cli {

// Where a card command writes, and how long its card work may take; the tests run the commands in process.
struct CommandIo {
    std::ostream& out;
    std::ostream& err;
    std::chrono::milliseconds cardLimit = kCardAnswerLimit;
};

int RunReaders(const std::vector<std::string>& args, const CommandIo& io);
int RunStatus(const std::vector<std::string>& args, const CommandIo& io);
int RunWatch(const std::vector<std::string>& args, const CommandIo& io);

struct CliCommand {
    std::string_view Name;
    std::string_view Usage; // the arguments after the name, for the help text
    std::string_view Summary;
    int (*Run)(const std::vector<std::string>& args);
};

const std::vector<CliCommand>& CliCommands();

// Registers a command at start-up: `const CliCommandRegistrar registrar{{"report", ...}};` in its file.
struct CliCommandRegistrar {
    explicit CliCommandRegistrar(const CliCommand& command);
};

// Takes "--module PATH" out of args; the compiled-in module name when absent. False with a message on error.
bool TakeModuleOption(std::vector<std::string>& args, std::string& module, std::string& error);

} // namespace kalvo::cli
