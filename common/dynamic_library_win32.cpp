// Loading a DLL on Windows: LoadLibraryW, so that a path with letters outside the ANSI code page still loads.
#include "dynamic_library.h"
#include "wide_text_win32.h"

#include <windows.h>

namespace kalvo {

void* OpenSharedLibrary(const std::string& nameOrPath) {
    return reinterpret_cast<void*>(::LoadLibraryW(WideFromUtf8(nameOrPath).c_str()));
}

unsigned long SharedLibraryFailure(std::string& text) {
    text.clear();
    return ::GetLastError();
}

void CloseSharedLibrary(void* library) noexcept {
    if (library != nullptr)
        ::FreeLibrary(reinterpret_cast<HMODULE>(library));
}

void* SharedLibrarySymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

} // namespace kalvo
