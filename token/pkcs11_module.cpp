// Loading a PKCS#11 module by file name with the platform's dynamic loader.
#include "pkcs11_module.h"

#include "dynamic_library.h"
#include "token_error.h"

#include <utility>

namespace kalvo {

Pkcs11Module::Pkcs11Module(const std::string& path) {
    // A bare file name goes through the loader's search (LD_LIBRARY_PATH, ld.so.cache, the DLL search);
    // a name with a path separator is taken as a path.
    library_ = OpenSharedLibrary(path);
    if (library_ == nullptr) {
        std::string detail;
        const unsigned long code = SharedLibraryFailure(detail);
        throw ModuleError(ModuleError::Kind::NotLoaded, code, detail);
    }
    void* entry = SharedLibrarySymbol(library_, "C_GetFunctionList");
    CK_RV rv = CKR_FUNCTION_NOT_SUPPORTED;
    if (entry != nullptr) {
        // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
        auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(entry);
        rv = getFunctionList(&functions_);
    }
    if (rv != CKR_OK || functions_ == nullptr) {
        Unload();
        throw ModuleError(ModuleError::Kind::NoFunctionList, rv);
    }
}

Pkcs11Module::Pkcs11Module(Pkcs11Module&& other) noexcept
    : library_(std::exchange(other.library_, nullptr)), functions_(std::exchange(other.functions_, nullptr)) {
}

Pkcs11Module& Pkcs11Module::operator=(Pkcs11Module&& other) noexcept {
    if (this != &other) {
        Unload();
        library_ = std::exchange(other.library_, nullptr);
        functions_ = std::exchange(other.functions_, nullptr);
    }
    return *this;
}

void Pkcs11Module::Unload() noexcept {
    functions_ = nullptr;
    if (library_ != nullptr) {
        CloseSharedLibrary(std::exchange(library_, nullptr));
    }
}

} // namespace kalvo
