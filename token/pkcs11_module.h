// A loaded PKCS#11 module: the library handle and its function list, owned by one object.
#pragma once

#include "pkcs11.h"

#include <string>

namespace kalvo {

class Pkcs11Module {
public:
    Pkcs11Module() = default;
    // Loads the library through the platform's library search and takes its function list, which must hold
    // every entry the token layer calls. Throws ModuleError (NotLoaded; NoFunctionList, with the name of a
    // missing entry as Detail).
    explicit Pkcs11Module(const std::string& path);
    Pkcs11Module(const Pkcs11Module&) = delete;
    Pkcs11Module& operator=(const Pkcs11Module&) = delete;
    Pkcs11Module(Pkcs11Module&& other) noexcept;
    Pkcs11Module& operator=(Pkcs11Module&& other) noexcept;
    ~Pkcs11Module() { Unload(); }

    bool Loaded() const noexcept { return library_ != nullptr; }
    CK_FUNCTION_LIST* Functions() const noexcept { return functions_; }
    // From now on Unload lets go of the library without closing it, so that it stays loaded until the process
    // ends. Called before the module is first initialised: a module may start threads of its own in
    // C_Initialize and keep them after C_Finalize, and they would run in unmapped code after a close.
    void KeepLoaded() noexcept { keepLoaded_ = library_ != nullptr; }
    void Unload() noexcept;

private:
    void* library_ = nullptr;
    CK_FUNCTION_LIST* functions_ = nullptr;
    bool keepLoaded_ = false;
};

} // namespace kalvo
