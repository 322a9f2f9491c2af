// Writing an exported file through a temporary file and a rename (Windows).
#include "x509_details.h"

// clang-format off
#include <windows.h>
// clang-format on

#include <string>

namespace kalvo {
namespace {

[[noreturn]] void CannotWrite(const std::filesystem::path& file, DWORD error) {
    throw ExportError(std::string(kCannotWrite) + PathText(file) + ": napaka " + std::to_string(error));
}

// The temporary file is deleted unless it was moved into place.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::filesystem::path& target) {
        // Beside the target, so that the move stays within one volume; CREATE_NEW never opens a file that
        // another writer made, and a clash only takes the next number. The name does not grow with the
        // target's: any name the folder takes (up to 255 characters) can be written.
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            const std::wstring name = L".kalvo-export-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                      std::to_wstring(GetTickCount() + attempt) + L".tmp";
            path_ = (target.parent_path() / name).wstring();
            handle_ = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
            if (handle_ != INVALID_HANDLE_VALUE) {
                return;
            }
            if (GetLastError() != ERROR_FILE_EXISTS) {
                break;
            }
        }
        const DWORD error = GetLastError();
        path_.clear();
        CannotWrite(target, error);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
        if (!path_.empty()) {
            DeleteFileW(path_.c_str());
        }
    }

    const std::wstring& Path() const { return path_; }
    HANDLE Handle() const { return handle_; }
    bool Close() {
        const BOOL closed = CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return closed != FALSE;
    }
    void Placed() { path_.clear(); }

private:
    std::wstring path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

} // namespace

void WriteFileThroughRename(const std::filesystem::path& file, std::string_view bytes, bool overwrite) {
    TemporaryFile temporary(file);
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
        if (!WriteFile(temporary.Handle(), bytes.data(), chunk, &written, nullptr)) {
            CannotWrite(file, GetLastError());
        }
        bytes.remove_prefix(written);
    }
    if (!FlushFileBuffers(temporary.Handle()) || !temporary.Close()) {
        CannotWrite(file, GetLastError());
    }
    // Without MOVEFILE_REPLACE_EXISTING the move itself refuses an existing name: no window between a
    // check and the move.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (overwrite ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!MoveFileExW(temporary.Path().c_str(), file.wstring().c_str(), flags)) {
        const DWORD error = GetLastError();
        if (!overwrite && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS)) {
            throw ExportError(std::string(kFileExists) + PathText(file));
        }
        CannotWrite(file, error);
    }
    temporary.Placed();
}

} // namespace kalvo
