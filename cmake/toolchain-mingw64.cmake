# Cross build for 64-bit Windows with MinGW-w64 (Debian's posix-thread variant, for std::thread); the test
# programs run under Wine through scripts/wine-run.sh, so ctest in the build folder runs the .exe files.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# KALVO_WINDOWS_QT: the Windows Qt that scripts/windows-qt.sh made (its folder); with it the Qt programs are built
# too. Its host tools (moc, rcc, uic) are the Debian ones in /usr.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KALVO_WINDOWS_QT)
if(KALVO_WINDOWS_QT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${KALVO_WINDOWS_QT})
  set(QT_HOST_PATH /usr)
  set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
endif()

# Without Qt, the GCC runtime (libstdc++, libgcc, winpthread) goes into each .exe and .dll, so they run without
# the MinGW DLLs beside them, under Wine here and on a Windows machine alike. A DLL exports its own functions
# only, not the runtime's it holds, or a program linking it would find pthread_* twice. Qt's DLLs link the
# runtime's DLLs; the programs then share those, so that one libstdc++ serves the whole process.
if(KALVO_WINDOWS_QT)
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,--exclude-libs,ALL")
  set(CMAKE_MODULE_LINKER_FLAGS_INIT "-Wl,--exclude-libs,ALL")
else()
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--exclude-libs,ALL")
  set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -Wl,--exclude-libs,ALL")
endif()

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
