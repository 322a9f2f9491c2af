// Loading a PKCS#11 module by file name with the platform's dynamic loader.
#include "pkcs11_module.h"

#include "dynamic_library.h"
#include "token_error.h"

#include <utility>

namespace kalvo {

Pkcs11Module::Pkcs11Module(const std::string& path) {
    // A bare file name goes through the loader's search (LD_LIBRARY_PATH, ld.so.cache, the DLL search);
    // a name with a path separator is taken as a path.
    FLibrary = OpenSharedLibrary(path);
    if (FLibrary == nullptr) {
        std::string detail;
        const unsigned long code = SharedLibraryFailure(detail);
        throw ModuleError(ModuleError::Kind::NotLoaded, code, detail);
    }
    void* entry = SharedLibrarySymbol(FLibrary, "C_GetFunctionList");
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
    : FLibrary(std::exchange(other.FLibrary, nullptr)), FFunctions(std::exchange(other.FFunctions, nullptr)) {
}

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
        CloseSharedLibrary(std::exchange(FLibrary, nullptr));
    }
}

} // namespace kalvo
