// Writing an exported file through a temporary file and a rename (POSIX).
#include "x509_details.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kalvo {
namespace {

[[noreturn]] void CannotWrite(const std::filesystem::path& file, int error) {
    throw ExportError(std::string(kCannotWrite) + PathText(file) + ": " + std::strerror(error));
}

// The temporary file is removed unless it was renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& target) {
        // Hidden and beside the target, so that the rename stays within one file system. The name does not
        // grow with the target's: any name the folder takes (up to NAME_MAX, 255 bytes) can be written.
        path_ = (target.parent_path() / ".kalvo-export-XXXXXX").string();
        descriptor_ = mkstemp(path_.data());
        if (descriptor_ < 0) {
            path_.clear();
            CannotWrite(target, errno);
        }
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (descriptor_ >= 0) {
            close(descriptor_);
        }
        if (!path_.empty()) {
            unlink(path_.c_str());
        }
    }

    const std::string& Path() const { return path_; }
    int Descriptor() const { return descriptor_; }
    // Closes the file; an error of the last write can appear only here.
    int Close() {
        const int result = close(descriptor_);
        descriptor_ = -1;
        return result;
    }
    void Placed() { path_.clear(); }

private:
    std::string path_;
    int descriptor_ = -1;
};

void WriteAll(int descriptor, std::string_view bytes, const std::filesystem::path& file) {
    while (!bytes.empty()) {
        const ssize_t written = write(descriptor, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            CannotWrite(file, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Renames without replacing: renameat2 where the file system has it, otherwise a hard link, which fails
// on an existing name as well. Either way a file that appears between a check and the rename is kept.
int PlaceWithoutReplacing(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return errno;
    }
    if (link(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    unlink(from.c_str());
    return 0;
}

} // namespace

void WriteFileThroughRename(const std::filesystem::path& file, std::string_view bytes, bool overwrite) {
    TemporaryFile temporary(file);
    // A certificate is public: readable by everyone, as a file saved by any program would be (mkstemp
    // makes it private).
    if (fchmod(temporary.Descriptor(), S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH) != 0) {
        CannotWrite(file, errno);
    }
    WriteAll(temporary.Descriptor(), bytes, file);
    if (fsync(temporary.Descriptor()) != 0 || temporary.Close() != 0) {
        CannotWrite(file, errno);
    }
    const std::string target = file.string();
    if (overwrite) {
        if (std::rename(temporary.Path().c_str(), target.c_str()) != 0) {
            CannotWrite(file, errno);
        }
    } else if (const int error = PlaceWithoutReplacing(temporary.Path(), target); error != 0) {
        if (error == EEXIST) {
            throw ExportError(std::string(kFileExists) + PathText(file));
        }
        CannotWrite(file, error);
    }
    temporary.Placed();
}

} // namespace kalvo
