// Replacing a small file so that a reader sees the old one or the new one, never half of either.
#pragma once

#include <filesystem>
#include <string_view>

namespace kalvo::reminder {

// Writes bytes to a temporary file beside file, flushes it and renames it over file; the folder is made when
// missing. On POSIX the file is the user's alone (0600). Throws std::runtime_error naming the file.
void WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes);

} // namespace kalvo::reminder
