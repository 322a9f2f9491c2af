// Loading a PKCS#11 module by file name with the platform's dynamic loader.
#include "pkcs11_module.h"

#include "token_error.h"

#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace kalvo {
namespace {

#ifdef _WIN32
std::wstring Widen(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, wide.data(), n);
    return wide;
}
#endif

void* OpenLibrary(const std::string& path, unsigned long& code, std::string& detail) {
#ifdef _WIN32
    HMODULE handle = LoadLibraryW(Widen(path).c_str());
    if (handle == nullptr) {
        code = GetLastError();
    }
    return reinterpret_cast<void*>(handle);
#else
    // A bare file name goes through the loader's search (LD_LIBRARY_PATH, ld.so.cache), like the
    // Windows loader does for a DLL name; a name with a slash is taken as a path.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = dlerror();
        detail = text != nullptr ? text : "";
        code = 0;
    }
    return handle;
#endif
}

void* Symbol(void* library, const char* name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

void CloseLibrary(void* library) noexcept {
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

} // namespace

Pkcs11Module::Pkcs11Module(const std::string& path) {
    unsigned long code = 0;
    std::string detail;
    FLibrary = OpenLibrary(path, code, detail);
    if (FLibrary == nullptr) {
        throw ModuleError(ModuleError::Kind::NotLoaded, code, detail);
    }
    void* entry = Symbol(FLibrary, "C_GetFunctionList");
    CK_RV rv = CKR_FUNCTION_NOT_SUPPORTED;
    if (entry != nullptr) {
        // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
        auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(entry);
        rv = getFunctionList(&FFunctions);
    }
    if (rv != CKR_OK || FFunctions == nullptr) {
        Unload();
        throw ModuleError(ModuleError::Kind::NoFunctionList, rv);
    }
}

Pkcs11Module::Pkcs11Module(Pkcs11Module&& other) noexcept
    : FLibrary(std::exchange(other.FLibrary, nullptr)), FFunctions(std::exchange(other.FFunctions, nullptr)) {}

Pkcs11Module& Pkcs11Module::operator=(Pkcs11Module&& other) noexcept {
    if (this != &other) {
        Unload();
        FLibrary = std::exchange(other.FLibrary, nullptr);
        FFunctions = std::exchange(other.FFunctions, nullptr);
    }
    return *this;
}

void Pkcs11Module::Unload() noexcept {
    FFunctions = nullptr;
    if (FLibrary != nullptr) {
        CloseLibrary(std::exchange(FLibrary, nullptr));
    }
}

} // namespace kalvo
