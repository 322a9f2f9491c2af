// What the kalvo-cli tests share: a file read whole, and the ATR of a version-6 card written out here rather
// than taken from the program's own table, so that a slip in the table shows.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kalvo {

inline constexpr const char* kAtrV6 = "3B7F96000080318065B085040120F20002829000";

// The file's bytes, or an empty text when it cannot be read.
inline std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace kalvo
