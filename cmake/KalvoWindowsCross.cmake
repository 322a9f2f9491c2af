# The Windows cross build (MinGW-w64, see cmake/toolchain-mingw64.cmake): the core without Qt and its tests, run
# under Wine by ctest. Debian has no Qt, OpenSSL or pcsc-lite for MinGW; winscard.h is MinGW's own.
find_package(Threads REQUIRED)
add_library(kalvo_pcsc_headers INTERFACE)

# Programs and DLLs in one folder, as on Windows, so a test finds the fake DLLs it links without a search path.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

add_subdirectory(card)
if(KALVO_BUILD_TESTS)
  enable_testing()
  include(KalvoTesting)
  add_subdirectory(tests/card)
endif()
