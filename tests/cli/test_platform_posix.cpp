// The in-process kalvo-cli tests' platform side on POSIX: a file as descriptor 0, SIGTERM.
#include "test_platform.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kalvo::cli::testing {

InputFromText::InputFromText(const std::string& text)
    : file_(::testing::TempDir() + "kalvo-cli-input-" + std::to_string(getpid())) {
    std::ofstream(file_, std::ios::binary) << text;
    saved_ = dup(STDIN_FILENO);
    const int file = open(file_.c_str(), O_RDONLY);
    dup2(file, STDIN_FILENO);
    close(file);
}

InputFromText::~InputFromText() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
    std::remove(file_.c_str());
}

void SendStopRequest() {
    std::raise(SIGTERM);
}

} // namespace kalvo::cli::testing
