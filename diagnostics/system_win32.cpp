// The system's name for the diagnostics report (Windows): the version as ntdll tells it (GetVersionEx answers
// what the manifest allows), and Wine's when it runs under Wine.
#include "collect.h"

// clang-format off
#include <windows.h>
// clang-format on

namespace kalvo::diagnostics {

std::string SystemText() {
    std::string text = "Windows";
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr)
        return text;
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    if (const auto get = reinterpret_cast<RtlGetVersionFn>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))) {
        OSVERSIONINFOW info{};
        info.dwOSVersionInfoSize = sizeof info;
        if (get(&info) == 0)
            text += " " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) +
                    "." + std::to_string(info.dwBuildNumber);
    }
    using WineVersionFn = const char*(CDECL*)();
    if (const auto wine = reinterpret_cast<WineVersionFn>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version"))))
        text += std::string(" (Wine ") + wine() + ")";
    return text;
}

} // namespace kalvo::diagnostics
