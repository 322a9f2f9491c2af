// A loaded PKCS#11 module: the library handle and its function list, owned by one object.
#pragma once

#include "pkcs11.h"

#include <string>

namespace kalvo {

class Pkcs11Module {
public:
    Pkcs11Module() = default;
    // Loads the library through the platform's library search and takes its function list.
    // Throws ModuleError (NotLoaded, NoFunctionList).
    explicit Pkcs11Module(const std::string& path);
    Pkcs11Module(const Pkcs11Module&) = delete;
    Pkcs11Module& operator=(const Pkcs11Module&) = delete;
    Pkcs11Module(Pkcs11Module&& other) noexcept;
    Pkcs11Module& operator=(Pkcs11Module&& other) noexcept;
    ~Pkcs11Module() { Unload(); }

    bool Loaded() const noexcept { return library_ != nullptr; }
    CK_FUNCTION_LIST* Functions() const noexcept { return functions_; }
    void Unload() noexcept;

private:
    void* library_ = nullptr;
    CK_FUNCTION_LIST* functions_ = nullptr;
};

} // namespace kalvo
