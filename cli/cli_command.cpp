// What every kalvo-cli command shares: taking its arguments, --help and the usage error.
#include "cli_command.h"

#include "pcsc_raw.h"

#include <algorithm>

namespace kalvo::cli {

// Commands take what they know out of a shrinking argument list: flags and options are removed as
// they are found, so Words must come last and sees only what nobody claimed. RunCommand builds
// that list, runs the command and turns a UsageError into a message and status 2.
bool Arguments::Flag(std::string_view flag) {
    // remove only moves the kept arguments forward; the erase below drops the tail, repeats
    // included.
    const auto end = std::remove(args_.begin(), args_.end(), flag);
    const bool found = end != args_.end();
    args_.erase(end, args_.end());
    return found;
}

std::string Arguments::Option(std::string_view option, std::string_view valueName, std::string fallback) {
    const std::string prefix = std::string(option) + "=";
    // Runs to the end even after a match, so "--module A --module=B" returns B and leaves neither
    // behind.
    for (auto it = args_.begin(); it != args_.end();) {
        if (*it == option) {
            if (it + 1 == args_.end())
                throw UsageError(std::string(option) + " needs " + std::string(valueName));
            fallback = *(it + 1);
            it = args_.erase(it, it + 2);
        } else if (it->starts_with(prefix)) {
            fallback = it->substr(prefix.size());
            it = args_.erase(it);
        } else {
            ++it;
        }
    }
    return fallback;
}

// Fewer words than count is no error; the caller checks for that.
std::vector<std::string> Arguments::Words(std::size_t count) {
    for (std::size_t i = 0; i < args_.size(); ++i)
        if (i >= count || args_[i].starts_with("--"))
            throw UsageError("unexpected argument \"" + args_[i] + "\"");
    return args_;
}

std::string PCSCLibraryOption(Arguments& args) {
    return args.Option("--pcsc-library", "a path", kDefaultPCSCLibrary);
}

std::string ModuleOption(Arguments& args) {
    return args.Option("--module", "a path", KALVO_PKCS11_MODULE);
}

int RunCommand(const CliCommand& command, std::vector<std::string> args, const CommandIo& io) {
    const std::string usage =
        "usage: kalvo-cli " + std::string(command.Name) + " " + std::string(command.Usage);
    // Looked for first, so help works even beside wrong arguments.
    if (std::find(args.begin(), args.end(), "--help") != args.end()) {
        io.out << usage << "\n\n" << command.Help;
        return 0;
    }
    try {
        Arguments arguments(std::move(args));
        return command.Run(arguments, io);
    } catch (const UsageError& e) {
        io.err << "kalvo-cli " << command.Name << ": " << e.what() << '\n' << usage << '\n';
        return kExitUsage;
    }
}

} // namespace kalvo::cli
