// The virtual card process handle and the profile and folder helpers for tests.
#include "virtual_card.h"

#include <PCSC/winscard.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kalvo::sim {

namespace {

// Runs a simulated card as a child process and watches through pcscd whether its reader shows it;
// also supplies test profiles and temporary folders. The constructor refuses an occupied reader,
// turns the options into arguments, spawns the program with its output going to a file in the work
// folder, and by default polls until pcscd reports a card. Remove, WaitUntilGone and the
// destructor let the child end, reap it and then wait for an empty reader. Log, Commands and
// Errors read the files in the work folder, so they also work after the child has ended.
std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Some state of the reader from pcscd; nullopt while pcscd or the reader cannot be asked.
std::optional<bool> CardPresent(const std::string& readerName) {
    // A new context for each question, so polling carries on when pcscd starts or restarts in
    // between.
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context) != SCARD_S_SUCCESS)
        return std::nullopt;
    SCARD_READERSTATE state{};
    state.szReader = readerName.c_str();
    state.dwCurrentState = SCARD_STATE_UNAWARE;
    const LONG rv = SCardGetStatusChange(context, 0, &state, 1);
    SCardReleaseContext(context);
    if (rv != SCARD_S_SUCCESS || (state.dwEventState & SCARD_STATE_UNKNOWN) != 0)
        return std::nullopt;
    return (state.dwEventState & SCARD_STATE_PRESENT) != 0;
}

// waitpid with a deadline; true when the child has ended (and is reaped).
bool Reap(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // ECHILD means there is no such child left to wait for, which counts as ended. The
        // deadline is tested after this, so even a zero timeout makes one attempt.
        if (r == pid || (r < 0 && errno == ECHILD))
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

std::string VirtualReaderName(int reader) {
    return "Virtual PCD 00 0" + std::to_string(reader);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kalvo-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary folder: " + std::string(std::strerror(errno)));
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error code remove_all reports failures instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

CardProfile MakeHpcProfile(std::string_view atrHex, AnswerStyle answers, std::string version) {
    CardProfile p;
    const auto atr = ParseHex(atrHex);
    if (!atr)
        throw std::invalid_argument("MakeHpcProfile: the ATR is not hexadecimal");
    p.atr = *atr;
    // A given version wins even for a known ATR; the lookup runs only when it is empty.
    if (version.empty()) {
        const auto known = VersionOfHpcAtr(p.atr);
        if (!known)
            throw std::invalid_argument("MakeHpcProfile: give the version of a card with ATR " +
                                        std::string(atrHex));
        version = *known;
    }
    p.version = version;
    p.answers = answers;
    p.secrets[Secret::Pin] = {"1234", 3, 3, SecretState::Activated, 4, 8};
    p.secrets[Secret::Puk] = {"12345678", 10, 10, SecretState::Activated, 8, 8};
    p.secrets[Secret::Spin] = {"000000", 3, 3, SecretState::NotActivated, 6, 6};
    p.secrets[Secret::Tpin] = {"24681357", 3, 3, SecretState::Activated, 8, 8};
    return p;
}

std::filesystem::path VirtualCard::Program() {
    // A variable that is set but empty counts as not set.
    if (const char* env = std::getenv("KALVO_VCARD"); env != nullptr && *env != '\0')
        return env;
    return KALVO_VCARD_PROGRAM;
}

VirtualCard::VirtualCard(const std::filesystem::path& profile, const std::filesystem::path& state, int reader)
    : VirtualCard(VirtualCardOptions{profile, state, reader, std::nullopt, true}) {}

// readerName_ reads options_, not the moved-from parameter, so options_ must stay declared before
// it in the class.
VirtualCard::VirtualCard(VirtualCardOptions options)
    : options_(std::move(options)), readerName_(VirtualReaderName(options_.reader)) {
    // vpcd queues a second card behind the first; it would look inserted at once and never be.
    if (CardPresent(readerName_).value_or(false))
        throw VirtualCardError(readerName_ + " already holds a card");

    std::vector<std::string> args{Program().string(),
                                  "--profile",
                                  options_.profile.string(),
                                  "--reader",
                                  std::to_string(options_.reader),
                                  "--log",
                                  (work_ / "card.log").string()};
    if (!options_.state.empty()) {
        args.push_back("--state");
        args.push_back(options_.state.string());
    }
    if (options_.removeAt) {
        // Two hexadecimal digits and the closing NUL: 0xA4 gives "A4".
        char ins[3];
        std::snprintf(ins, sizeof ins, "%02X", *options_.removeAt);
        args.push_back("--remove-at");
        args.push_back(ins);
    }
    if (options_.muteAfter) {
        args.push_back("--mute-after");
        args.push_back(std::to_string(*options_.muteAfter));
    }
    if (options_.muteAt) {
        char ins[3];
        std::snprintf(ins, sizeof ins, "%02X", *options_.muteAt);
        args.push_back("--mute-at");
        args.push_back(ins);
    }
    // The card removes itself when this thread ends, or its process (a test that crashed). Started with
    // posix_spawn, not fork: a fork marks every page of this process copy-on-write, and the test or benchmark
    // that started the card then pays a page fault for each page it writes next (a window's backing store,
    // the heap), which a benchmark would count as the program's own time.
    args.push_back("--parent");
    args.push_back(std::to_string(::getpid()));
    // These pointers lead into the strings of args, so args must not change until posix_spawn has
    // returned.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string errors = (work_ / "card.err").string();
    // O_CLOEXEC keeps this descriptor itself out of the child; the copies made by dup2 below do
    // not carry the flag and stay open.
    const int errFd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (errFd < 0)
        throw VirtualCardError("cannot create " + errors);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, hence strerror(spawned)
    // below.
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(errFd);
    if (spawned != 0)
        throw VirtualCardError("cannot start " + args[0] + ": " + std::strerror(spawned));
    pid_ = pid;
    // Without the wait pcscd may not show the card yet, and the caller has to poll with
    // WaitForCard.
    if (!options_.waitUntilSeen)
        return;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!CardPresent(readerName_).value_or(false)) {
        // A child that ends early is reported at once with its own error text, not after the full
        // 10 s.
        if (!Running()) {
            pid_ = -1;
            throw VirtualCardError("the virtual card ended before it was inserted: " + Errors());
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // No destructor runs for an object whose constructor throws, so the child has to be
            // ended here.
            Stop();
            throw VirtualCardError("pcscd did not see the virtual card in " + readerName_ +
                                   " within 10 s: " + Errors());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

VirtualCard::~VirtualCard() {
    Stop();
    // The result is dropped because a destructor must not throw; Remove is the way to learn of a
    // failure.
    WaitForCard(readerName_, false);
}

bool VirtualCard::Running() {
    if (pid_ <= 0)
        return false;
    int status = 0;
    // This call also reaps the child. Its number may then be reused by the system, so pid_ is
    // cleared and no later signal can hit another process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void VirtualCard::Stop() noexcept {
    // The guard matters beyond saving work: kill with -1 would signal all processes this one may
    // signal.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    // SIGTERM gives the card 5 s to end in order; SIGKILL follows only when that was not enough.
    if (!Reap(pid_, std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        Reap(pid_, std::chrono::seconds(5));
    }
    pid_ = -1;
}

void VirtualCard::Remove() {
    Stop();
    if (!WaitForCard(readerName_, false))
        throw VirtualCardError("pcscd still shows a card in " + readerName_ + " 10 s after its removal");
}

void VirtualCard::WaitUntilGone() {
    // When this throws for a child still running, pid_ keeps its number, so the destructor can
    // still stop it.
    if (pid_ > 0 && !Reap(pid_, std::chrono::seconds(10)))
        throw VirtualCardError("the virtual card did not hang up by itself");
    pid_ = -1;
    if (!WaitForCard(readerName_, false))
        throw VirtualCardError("pcscd still shows a card in " + readerName_ + " 10 s after it hung up");
}

std::vector<std::string> VirtualCard::Log() const {
    std::vector<std::string> lines;
    // A log that does not exist yet gives an empty list, not an error.
    std::ifstream in(work_ / "card.log");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> VirtualCard::Commands() const {
    std::vector<std::string> commands;
    for (const auto& line : Log()) {
        if (line.rfind("> ", 0) == 0)
            commands.push_back(line.substr(2));
    }
    return commands;
}

std::string VirtualCard::Errors() const {
    return ReadText(work_ / "card.err");
}

bool WaitForCard(const std::string& readerName, bool present, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // An empty optional equals neither true nor false, so a pcscd that cannot be asked is not
        // taken for an empty reader.
        if (CardPresent(readerName) == present)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace kalvo::sim
