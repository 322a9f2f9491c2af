// ReadFileVersion on Windows: the fixed file version of the VERSIONINFO resource that
// cmake/KalvoVersion.cmake generates from the project version.
#include "file_info.h"

#include <QDir>
#include <vector>
#include <windows.h>

namespace kalvo {

std::optional<FileVersion> ReadFileVersion(const QString& FileName) {
    const std::wstring path = QDir::toNativeSeparators(FileName).toStdWString();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0)
        return std::nullopt;
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
        return std::nullopt;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr ||
        length < sizeof(VS_FIXEDFILEINFO))
        return std::nullopt;
    return FileVersion{HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
                       HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS)};
}

} // namespace kalvo
