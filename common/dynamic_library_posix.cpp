// Loading a shared library on POSIX systems: dlopen, each library's symbols kept to itself.
#include "dynamic_library.h"

#include <dlfcn.h>

namespace kalvo {

void* OpenSharedLibrary(const std::string& nameOrPath) {
    return ::dlopen(nameOrPath.c_str(), RTLD_NOW | RTLD_LOCAL);
}

unsigned long SharedLibraryFailure(std::string& text) {
    const char* reason = ::dlerror();
    text = reason != nullptr ? reason : "";
    return 0;
}

void CloseSharedLibrary(void* library) noexcept {
    if (library != nullptr)
        ::dlclose(library);
}

void* SharedLibrarySymbol(void* library, const char* name) {
    return ::dlsym(library, name);
}

} // namespace kalvo
