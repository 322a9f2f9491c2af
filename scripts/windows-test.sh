#!/usr/bin/env bash
# Cross-builds the core for Windows with MinGW-w64 and runs its tests under Wine (build folder: build-windows,
# or KALVO_WINDOWS_BUILD_DIR). Needs g++-mingw-w64-x86-64-posix and wine64 (scripts/packages-test.txt).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KALVO_WINDOWS_BUILD_DIR:-$root/build-windows}"
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"

# One wineserver for the whole run, in the build folder's own prefix (created here the first time), with Wine's
# own services started before the tests and silently: started by the first test program instead, they would
# inherit its output and hold it open for as long as the server lives; and a server per program costs seconds
# each time. Stopped on the way out.
export KALVO_WINEPREFIX="$build/wineprefix"
export WINEPREFIX="$KALVO_WINEPREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
stop_wine() { /usr/lib/wine/wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 </dev/null
    /usr/lib/wine/wineserver -w
fi
/usr/lib/wine/wineserver -p
/usr/lib/wine/wine64 wineboot >/dev/null 2>&1 </dev/null
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
