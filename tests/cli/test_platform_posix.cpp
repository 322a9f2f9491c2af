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
    : FFile(::testing::TempDir() + "kalvo-cli-input-" + std::to_string(getpid())) {
    std::ofstream(FFile, std::ios::binary) << text;
    FSaved = dup(STDIN_FILENO);
    const int file = open(FFile.c_str(), O_RDONLY);
    dup2(file, STDIN_FILENO);
    close(file);
}

InputFromText::~InputFromText() {
    dup2(FSaved, STDIN_FILENO);
    close(FSaved);
    std::remove(FFile.c_str());
}

void SendStopRequest() {
    std::raise(SIGTERM);
}

} // namespace kalvo::cli::testing
