// Loading a PKCS#11 module by file name with the platform's dynamic loader.
#include "pkcs11_module.h"

#include "dynamic_library.h"
#include "token_error.h"

#include <array>
#include <utility>

namespace kalvo {
namespace {

struct RequiredFunction {
    const char* Name;
    bool (*Present)(const CK_FUNCTION_LIST& functions);
};

template <auto Member> constexpr RequiredFunction Required(const char* name) {
    return {name, [](const CK_FUNCTION_LIST& functions) { return functions.*Member != nullptr; }};
}

// Every entry of the list that the token layer calls (token_storage.cpp). A module may leave an entry null,
// and a call through it would end the program, so the list is checked once, here, instead of at each call.
constexpr std::array kRequiredFunctions{
    Required<&CK_FUNCTION_LIST::C_Initialize>("C_Initialize"),
    Required<&CK_FUNCTION_LIST::C_Finalize>("C_Finalize"),
    Required<&CK_FUNCTION_LIST::C_GetInfo>("C_GetInfo"),
    Required<&CK_FUNCTION_LIST::C_GetSlotList>("C_GetSlotList"),
    Required<&CK_FUNCTION_LIST::C_GetSlotInfo>("C_GetSlotInfo"),
    Required<&CK_FUNCTION_LIST::C_GetTokenInfo>("C_GetTokenInfo"),
    Required<&CK_FUNCTION_LIST::C_OpenSession>("C_OpenSession"),
    Required<&CK_FUNCTION_LIST::C_CloseSession>("C_CloseSession"),
    Required<&CK_FUNCTION_LIST::C_GetSessionInfo>("C_GetSessionInfo"),
    Required<&CK_FUNCTION_LIST::C_Login>("C_Login"),
    Required<&CK_FUNCTION_LIST::C_InitPIN>("C_InitPIN"),
    Required<&CK_FUNCTION_LIST::C_SetPIN>("C_SetPIN"),
    Required<&CK_FUNCTION_LIST::C_FindObjectsInit>("C_FindObjectsInit"),
    Required<&CK_FUNCTION_LIST::C_FindObjects>("C_FindObjects"),
    Required<&CK_FUNCTION_LIST::C_FindObjectsFinal>("C_FindObjectsFinal"),
    Required<&CK_FUNCTION_LIST::C_GetAttributeValue>("C_GetAttributeValue"),
};

} // namespace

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
    for (const RequiredFunction& function : kRequiredFunctions) {
        if (!function.Present(*functions_)) {
            Unload();
            throw ModuleError(ModuleError::Kind::NoFunctionList, CKR_FUNCTION_NOT_SUPPORTED, function.Name);
        }
    }
}

Pkcs11Module::Pkcs11Module(Pkcs11Module&& other) noexcept
    : library_(std::exchange(other.library_, nullptr)), functions_(std::exchange(other.functions_, nullptr)),
      keepLoaded_(std::exchange(other.keepLoaded_, false)) {}

Pkcs11Module& Pkcs11Module::operator=(Pkcs11Module&& other) noexcept {
    if (this != &other) {
        Unload();
        library_ = std::exchange(other.library_, nullptr);
        functions_ = std::exchange(other.functions_, nullptr);
        keepLoaded_ = std::exchange(other.keepLoaded_, false);
    }
    return *this;
}

void Pkcs11Module::Unload() noexcept {
    functions_ = nullptr;
    void* library = std::exchange(library_, nullptr);
    // A kept library's open is never closed, so the loader's count for it stays above zero to the end.
    if (library != nullptr && !std::exchange(keepLoaded_, false)) {
        CloseSharedLibrary(library);
    }
}

} // namespace kalvo
