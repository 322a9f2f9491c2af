// The fake PKCS#11 module loaded by a test itself, beside the storages that load and unload it, with its
// calls that hang and let go, which are not part of the script. The test target defines
// KALVO_FAKE_PKCS11_PATH.
#pragma once

#include "dynamic_library.h"
#include "fake_pkcs11.h"

namespace kalvo::testing {

// The fake module loaded by the test as well, so that its script outlives each token storage that loads and
// unloads it; with its calls that hang and let go, which are not part of the script.
class LoadedFakeModule {
public:
    LoadedFakeModule() = default;
    LoadedFakeModule(const LoadedFakeModule&) = delete;
    LoadedFakeModule& operator=(const LoadedFakeModule&) = delete;
    ~LoadedFakeModule() { Close(); }

    // The module's script, reset; null when the module or one of its entry points is not found.
    fakep11::Script* Open() {
        handle_ = OpenSharedLibrary(KALVO_FAKE_PKCS11_PATH);
        if (handle_ == nullptr)
            return nullptr;
        const auto script =
            reinterpret_cast<fakep11::Script* (*)()>(SharedLibrarySymbol(handle_, "fake_pkcs11_script"));
        hang_ = reinterpret_cast<void (*)(const char*)>(SharedLibrarySymbol(handle_, "fake_pkcs11_hang"));
        release_ = reinterpret_cast<void (*)()>(SharedLibrarySymbol(handle_, "fake_pkcs11_release"));
        hanging_ = reinterpret_cast<int (*)()>(SharedLibrarySymbol(handle_, "fake_pkcs11_hanging"));
        if (script == nullptr || hang_ == nullptr || release_ == nullptr || hanging_ == nullptr)
            return nullptr;
        fakep11::Script* opened = script();
        opened->Reset();
        return opened;
    }
    void Close() {
        if (handle_ != nullptr)
            CloseSharedLibrary(handle_);
        handle_ = nullptr;
    }
    // Calls of that function ("C_Login") wait unanswered from now on, until Release().
    void Hang(const char* function) const { hang_(function); }
    void Release() const {
        if (release_ != nullptr)
            release_();
    }
    int Hanging() const { return hanging_(); } // the calls waiting now

private:
    void* handle_ = nullptr;
    void (*hang_)(const char*) = nullptr;
    void (*release_)() = nullptr;
    int (*hanging_)() = nullptr;
};

} // namespace kalvo::testing
