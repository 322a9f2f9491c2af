// The in-process kalvo-cli tests' platform side on Windows: a file as the C runtime's descriptor 0, Ctrl-C
// in a console of the test's own.
#include "test_platform.h"

// clang-format off
#include <windows.h>
// clang-format on

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <io.h>

namespace kalvo::cli::testing {

InputFromText::InputFromText(const std::string& text)
    : file_(::testing::TempDir() + "kalvo-cli-input-" + std::to_string(GetCurrentProcessId())) {
    std::ofstream(file_, std::ios::binary) << text;
    saved_ = _dup(0);
    const int file = _open(file_.c_str(), _O_RDONLY | _O_BINARY);
    _dup2(file, 0);
    _close(file);
}

InputFromText::~InputFromText() {
    _dup2(saved_, 0);
    _close(saved_);
    std::remove(file_.c_str());
}

void SendStopRequest() {
    // A console event reaches every process attached to the console: a new console of its own, once, so that
    // only this test hears it (and a test run without any console can send it at all).
    static const bool ownConsole = [] {
        FreeConsole();
        return AllocConsole() != 0;
    }();
    ASSERT_TRUE(ownConsole);
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
}

} // namespace kalvo::cli::testing
