// Loading a shared library at run time and finding its exports: one file per platform (dlopen, LoadLibraryW).
#pragma once

#include <string>

namespace kalvo {

// The library by file name (through the platform's library search) or by path, in UTF-8; null when it cannot
// be loaded. Every successful open is closed once with CloseSharedLibrary.
void* OpenSharedLibrary(const std::string& nameOrPath);
// Why the last OpenSharedLibrary of this thread failed, read right after it: the loader's code (GetLastError
// on Windows, 0 on POSIX), with its text in `text` (dlerror on POSIX, empty on Windows).
unsigned long SharedLibraryFailure(std::string& text);
void CloseSharedLibrary(void* library) noexcept;
// The address of an export, or null when the library has none of that name.
void* SharedLibrarySymbol(void* library, const char* name);

} // namespace kalvo
