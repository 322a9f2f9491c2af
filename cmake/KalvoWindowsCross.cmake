# The Windows cross build (MinGW-w64, see cmake/toolchain-mingw64.cmake): only what differs from a Linux build,
# included by KalvoDependencies in place of its own look-ups. The folders to build are CMakeLists.txt's, whose
# conditions leave out what needs Qt or pcsc-lite; the tests run under Wine by ctest. Debian has no Qt, OpenSSL or
# pcsc-lite for MinGW; winscard.h is MinGW's own, and the token layer reads certificates through Crypt32.
# The Qt programs are built when the Windows Qt of scripts/windows-qt.sh is given (KALVO_WINDOWS_QT, which the
# toolchain file puts on the search path); cmake/KalvoWindowsQt.cmake puts its DLLs beside the programs.
if(KALVO_WINDOWS_QT)
  set(KALVO_BUILD_GUI ON CACHE BOOL "Build the Qt programs (Kalvo, Mirtan)" FORCE)
else()
  set(KALVO_BUILD_GUI OFF CACHE BOOL "Build the Qt programs (Kalvo, Mirtan); needs KALVO_WINDOWS_QT" FORCE)
endif()

add_library(kalvo_pcsc_headers INTERFACE)
# p11-kit's PKCS#11 header is plain C with Windows' structure packing built in; only its folder is taken, not
# the host's system headers.
add_library(kalvo_pkcs11_headers INTERFACE)
target_include_directories(kalvo_pkcs11_headers SYSTEM INTERFACE /usr/include/p11-kit-1)
# nlohmann's JSON header (kalvo-cli's --json) is plain C++: a folder of its own holding only a link to it, so
# that the host's other headers stay out of the search path.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/include)
file(CREATE_LINK /usr/include/nlohmann ${CMAKE_BINARY_DIR}/include/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/include)

# Programs and DLLs in one folder, as on Windows, so a test finds the fake DLLs it links without a search path.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

if(KALVO_WINDOWS_QT)
  include(KalvoWindowsQt)
endif()
