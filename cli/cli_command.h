// kalvo-cli's subcommands and what they share: exit statuses, where they write, how they take their arguments
// and how wrong usage ends them.
#pragma once

#include "card_flow.h"

#include <chrono>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kalvo {
class Pkcs11Storage;
class TokenAccess;
struct CertificateReport;
} // namespace kalvo

namespace kalvo::cli {

// Exit statuses; 1 is a failed or cancelled token operation.
inline constexpr int kExitRead = 0;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoService = 3;
inline constexpr int kExitNoReader = 4;
inline constexpr int kExitNoCard = 5;
inline constexpr int kExitReadFailed = 6;
// certs --export: a certificate was not written (its file exists, or the folder refused it).
inline constexpr int kExitExportRefused = 7;

// Where a command writes, and how long its card work may take; the tests run the commands in process.
struct CommandIo {
    std::ostream& out;
    std::ostream& err;
    std::chrono::milliseconds cardLimit = kCardAnswerLimit;
};

// Wrong usage, thrown while a command takes its arguments: RunCommand prints "kalvo-cli NAME: " and the text,
// then the command's usage line, and the command ends with kExitUsage.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A command's arguments, taken out by name; the words left over are the command's own.
class Arguments {
public:
    explicit Arguments(std::vector<std::string> args) : args_(std::move(args)) {}
    // "--json": true when it was there.
    bool Flag(std::string_view flag);
    // "--module PATH" or "--module=PATH", the last one given; fallback when absent. Without a value:
    // UsageError "--module needs " + valueName.
    std::string Option(std::string_view option, std::string_view valueName, std::string fallback);
    // The words left; UsageError for the first beyond `count`, or for one that looks like an option.
    std::vector<std::string> Words(std::size_t count);

private:
    std::vector<std::string> args_;
};

// The options that several commands take: "--pcsc-library PATH" (the platform's PC/SC library when absent)
// and
// "--module PATH" (the compiled-in middleware module).
std::string PCSCLibraryOption(Arguments& args);
std::string ModuleOption(Arguments& args);

// Why a report found no token of the card, for standard error after "Vstavi profesionalno kartico!":
// "no token labelled "HPC-Entry" or "HPC-Qualified" (3 slots, 2 with a token)".
std::string NoCardTokenReason(const Pkcs11Storage& storage);

// The controller's options of the commands that read the card's report: the module ("--module PATH"), the
// issuer arc and the report's reader.
ControllerOptions ReportOptions(const std::string& module);

struct CliCommand {
    std::string_view Name;
    std::string_view Usage;   // the arguments after the name
    std::string_view Summary; // its line in the list of commands
    std::string_view Help;    // what --help prints after the usage line
    int (*Run)(Arguments& args, const CommandIo& io);
};

extern const CliCommand kCertsCommand;
extern const CliCommand kDiagnoseCommand;
extern const CliCommand kPinCommand;
extern const CliCommand kReadersCommand;
extern const CliCommand kReportCommand;
extern const CliCommand kStatusCommand;
extern const CliCommand kWatchCommand;

// "--help" anywhere prints the command's usage and help; otherwise runs it, turning a UsageError into its
// message, the usage line and kExitUsage.
int RunCommand(const CliCommand& command, std::vector<std::string> args, const CommandIo& io);

} // namespace kalvo::cli
