// Replacing a small file through a temporary file and a rename (POSIX).
#include "atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvo::reminder {
namespace {

// Fills a freshly made temporary file, flushes and closes it, and only then renames it over the
// target, so the target keeps its old content until the new one is complete. Each failure ends in
// CannotWrite, which throws, and the Remove guard deletes the temporary file as the exception
// leaves.
[[noreturn]] void CannotWrite(const std::filesystem::path& file, int error) {
    throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(error));
}

} // namespace

void WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
        CannotWrite(file, error.value());
    // Hidden and beside the target, so that the rename stays on one file system; mkstemp makes it 0600.
    std::string temporary = (file.parent_path() / ".reminder-XXXXXX").string();
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        CannotWrite(file, errno);
    // Deletes the temporary file on every exit until placed is set; after the rename its name no
    // longer exists.
    struct Remove {
        const std::string& path;
        bool placed = false;
        ~Remove() {
            if (!placed)
                ::unlink(path.c_str());
        }
    } remove{temporary};
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // Saved first, because close may overwrite errno.
            const int e = errno;
            ::close(fd);
            CannotWrite(file, e);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // Flushed before the rename, so that the new name does not reach the disk ahead of its
    // content.
    if (::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        CannotWrite(file, e);
    }
    if (::close(fd) != 0)
        CannotWrite(file, errno);
    if (std::rename(temporary.c_str(), file.c_str()) != 0)
        CannotWrite(file, errno);
    remove.placed = true;
}

} // namespace kalvo::reminder
