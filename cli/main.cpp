// kalvo-cli: the card's reports and operations from the command line, one subcommand per word. On Linux this
// is kalvo-cli-full, which the front (front_main.cpp) hands every word it does not run itself.
#include "command_line.h"
#include "program.h"
#include "terminal.h"

#include <array>

namespace {

// Every command, in the order of the list that usage prints.
const std::array<const kalvo::cli::CliCommand*, 7> kCommands{
    &kalvo::cli::kCertsCommand,   &kalvo::cli::kDiagnoseCommand, &kalvo::cli::kPinCommand,
    &kalvo::cli::kReadersCommand, &kalvo::cli::kReportCommand,   &kalvo::cli::kStatusCommand,
    &kalvo::cli::kWatchCommand};

} // namespace

int main(int argc, char** argv) {
    using namespace kalvo::cli;
    const Utf8Console console;
    return RunProgram(kCommands, CommandLineArguments(argc, argv));
}
