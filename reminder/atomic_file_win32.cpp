// Replacing a small file through a temporary file and a rename (Windows).
#include "atomic_file.h"

// clang-format off
#include <windows.h>
// clang-format on

#include <stdexcept>
#include <string>

namespace kalvo::reminder {
namespace {

// Creates a new temporary file, writes and flushes it, closes it and moves it over the target.
// From the first write on, errors are collected in ok and failure instead of thrown at once, so
// that one place at the end deletes the temporary file and calls CannotWrite.
[[noreturn]] void CannotWrite(const std::filesystem::path& file, DWORD error) {
    throw std::runtime_error("cannot write " + file.string() + ": error " + std::to_string(error));
}

} // namespace

void WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes) {
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
        CannotWrite(file, static_cast<DWORD>(error.value()));
    // Beside the target, so that the move stays on one volume; CREATE_NEW never opens another writer's file.
    std::wstring temporary;
    HANDLE handle = INVALID_HANDLE_VALUE;
    // Only a name already taken is worth another try; any other error ends the loop at once and is
    // still the last error when it is reported below.
    for (unsigned attempt = 0; attempt < 100 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = (file.parent_path() / (L".reminder-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                           std::to_wstring(GetTickCount() + attempt) + L".tmp"))
                        .wstring();
        handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr);
        if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (handle == INVALID_HANDLE_VALUE)
        CannotWrite(file, GetLastError());
    bool ok = true;
    DWORD failure = 0;
    while (ok && !bytes.empty()) {
        DWORD written = 0;
        ok = WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != FALSE;
        bytes.remove_prefix(written);
    }
    // After a failed write the flush is skipped, so GetLastError still gives the write's error.
    ok = ok && FlushFileBuffers(handle) != FALSE;
    if (!ok)
        failure = GetLastError();
    // Closed before the move: the handle shares nothing, so the file could not be renamed while it
    // is open.
    CloseHandle(handle);
    if (ok && !MoveFileExW(temporary.c_str(), file.wstring().c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        failure = GetLastError();
    }
    if (!ok) {
        DeleteFileW(temporary.c_str());
        CannotWrite(file, failure);
    }
}

} // namespace kalvo::reminder
