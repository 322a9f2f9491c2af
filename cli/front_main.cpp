// kalvo-cli on Linux: the front that runs the commands needing neither X.509 nor the trust stores (readers,
// status, watch), so that their process maps no libcrypto and no NSS (1.3 ms of a status that took 6.4 ms,
// where a plain C program reads the same records in 3.3 ms), and replaces itself with kalvo-cli-full, with
// the same arguments, for every other word: the commands that read the certificates (report and pin begin
// with the report, whose warnings come from them), the list of commands and an unknown word. The list and
// every other answer stay kalvo-cli-full's.
#include "command_line.h"
#include "program.h"
#include "terminal.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The commands run here. A command added to this list must reach no X.509 reader and no trust store, which
// the test cli.front_libraries checks on the built program.
const std::array<const kalvo::cli::CliCommand*, 3> kFrontCommands{
    &kalvo::cli::kReadersCommand, &kalvo::cli::kStatusCommand, &kalvo::cli::kWatchCommand};

// Beside this program in the build tree; in the program folder from bin/ once installed. Never through PATH,
// which could name another program of that name.
std::vector<fs::path> FullProgramCandidates(const fs::path& self) {
    const fs::path dir = self.parent_path();
    return {dir / "kalvo-cli-full", (dir / ".." / "lib" / "kalvo" / "kalvo-cli-full").lexically_normal()};
}

// Returns only when kalvo-cli-full could not be started, with the status to end with.
int ExecFullProgram(char** argv) {
    std::string reasons;
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        reasons = "/proc/self/exe: " + error.message();
    } else {
        for (const fs::path& candidate : FullProgramCandidates(self)) {
            ::execv(candidate.c_str(), argv);
            const int reason = errno;
            reasons += (reasons.empty() ? "" : "; ") + candidate.string() + ": " + std::strerror(reason);
            // A file that is there but cannot be run is the one meant: the next place is not tried.
            if (reason != ENOENT && reason != ENOTDIR)
                break;
        }
    }
    std::cerr << "kalvo-cli: cannot start kalvo-cli-full: " << reasons << '\n';
    return kalvo::cli::kExitNoFullProgram;
}

} // namespace

int main(int argc, char** argv) {
    using namespace kalvo::cli;
    std::vector<std::string> args = CommandLineArguments(argc, argv);
    if (FindCommand(kFrontCommands, args) == nullptr)
        return ExecFullProgram(argv);
    const Utf8Console console;
    return RunProgram(kFrontCommands, std::move(args));
}
