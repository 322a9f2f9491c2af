// kalvo-cli as a child process with a deadline, for the tests that run the built program (POSIX): its
// output goes to files in the test's folder, its input can be a pipe the test writes, and a child still
// running at the deadline is killed, so that a test never hangs where the command would.
#pragma once

#include "cli_test_support.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kalvo {

struct CliRun {
    int exit = -1; // -1: killed at the deadline, or ended by a signal
    std::string out;
    std::string err;
};

class CliChild {
public:
    // Starts KALVO_CLI with `args`, its output in folder/"out" and folder/"err"; with `input`, its standard
    // input is a pipe that WriteInput feeds.
    CliChild(const std::filesystem::path& folder, std::vector<std::string> args, bool input = false)
        : folder_(folder) {
        args.insert(args.begin(), KALVO_CLI);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string out = (folder / "out").string();
        const std::string err = (folder / "err").string();
        int pipe[2] = {-1, -1};
        if (input && ::pipe(pipe) != 0) {
            ADD_FAILURE() << "no pipe for kalvo-cli's standard input";
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec: the test program has threads.
            if (input) {
                ::dup2(pipe[0], STDIN_FILENO);
                ::close(pipe[0]);
                ::close(pipe[1]);
            }
            ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
            ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        if (input) {
            ::close(pipe[0]);
            input_ = pipe[1];
        }
        if (pid_ < 0)
            ADD_FAILURE() << "kalvo-cli could not be started";
    }
    ~CliChild() {
        CloseInput();
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    CliChild(const CliChild&) = delete;
    CliChild& operator=(const CliChild&) = delete;

    pid_t Pid() const { return pid_; }

    // Writes `text` to the child's standard input and closes it, so that the child reads to its end.
    bool WriteInput(const std::string& text) {
        const bool written =
            input_ >= 0 && ::write(input_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        CloseInput();
        return written;
    }

    // Waits for the child's end, killing it at `deadline`; `signal`, when given, is sent once `signalAfter`
    // has passed. Then reads what it wrote.
    CliRun Wait(int signal = 0, std::chrono::milliseconds signalAfter = std::chrono::milliseconds(0),
                std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
        CliRun run;
        if (pid_ <= 0)
            return run;
        const auto start = std::chrono::steady_clock::now();
        bool signalled = signal == 0;
        int status = 0;
        for (;;) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            const auto elapsed = std::chrono::steady_clock::now() - start;
            if (!signalled && elapsed >= signalAfter) {
                ::kill(pid_, signal);
                signalled = true;
            }
            if (elapsed >= deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        reaped_ = true;
        run.out = ReadText(folder_ / "out");
        run.err = ReadText(folder_ / "err");
        return run;
    }

private:
    void CloseInput() {
        if (input_ >= 0)
            ::close(input_);
        input_ = -1;
    }

    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int input_ = -1;
    bool reaped_ = false;
};

// kalvo-cli `args` run to its end, with `signal` sent after `signalAfter` when given; killed after 30 s.
inline CliRun RunCli(const std::filesystem::path& folder, std::vector<std::string> args, int signal = 0,
                     std::chrono::milliseconds signalAfter = std::chrono::milliseconds(0)) {
    CliChild cli(folder, std::move(args));
    return cli.Wait(signal, signalAfter);
}

} // namespace kalvo
