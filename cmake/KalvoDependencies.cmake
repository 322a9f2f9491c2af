# Every outside dependency, looked up once here; the folders only link the targets:
#   kalvo_pcsc_headers    the platform's PC/SC declarations (the library itself is loaded at run time)
#   PkgConfig::PCSCLITE   pcsc-lite linked for real, by the test equipment only (virtual card, simulated middleware)
#   kalvo_pkcs11_headers  the PKCS#11 header of p11-kit (modules are loaded at run time)
#   OpenSSL::Crypto, PkgConfig::NSS, nlohmann_json::nlohmann_json, Threads::Threads, Qt6::*
# GoogleTest is found by KalvoTesting, Google Benchmark by bench/.
find_package(Threads REQUIRED)
# The Windows cross build finds its few dependencies its own way.
if(WIN32 AND CMAKE_CROSSCOMPILING)
  include(KalvoWindowsCross)
  return()
endif()
find_package(PkgConfig REQUIRED)

add_library(kalvo_pcsc_headers INTERFACE)
if(NOT WIN32)
  pkg_check_modules(PCSCLITE REQUIRED IMPORTED_TARGET libpcsclite)
  target_include_directories(kalvo_pcsc_headers INTERFACE ${PCSCLITE_INCLUDE_DIRS})
endif()

if(KALVO_FUZZ)
  return()
endif()

pkg_check_modules(P11KIT REQUIRED p11-kit-1)
add_library(kalvo_pkcs11_headers INTERFACE)
# A system directory, so that the header's own C casts in its macros are not our warnings.
target_include_directories(kalvo_pkcs11_headers SYSTEM INTERFACE ${P11KIT_INCLUDE_DIRS})

find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(nlohmann_json 3 REQUIRED)

if(KALVO_BUILD_GUI)
  set(kalvo_qt_components Core Network Widgets)
  if(KALVO_BUILD_TESTS)
    list(APPEND kalvo_qt_components Test)
  endif()
  # The reminder's notification over the session bus (reminder/).
  if(NOT WIN32)
    list(APPEND kalvo_qt_components DBus)
  endif()
  find_package(Qt6 6.4 REQUIRED COMPONENTS ${kalvo_qt_components})
endif()
# The user's trust store, which kalvo-cli reads too.
if(NOT WIN32)
  pkg_check_modules(NSS REQUIRED IMPORTED_TARGET nss)
endif()
