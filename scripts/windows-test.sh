#!/usr/bin/env bash
# Cross-builds the core for Windows with MinGW-w64 and runs its tests under Wine (build folder: build-windows,
# or KALVO_WINDOWS_BUILD_DIR). Needs g++-mingw-w64-x86-64-posix and wine64 (scripts/packages-test.txt).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build="${KALVO_WINDOWS_BUILD_DIR:-$kalvo_root/build-windows}"
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

KALVO_BUILD_TYPE=RelWithDebInfo kalvo_configure "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$kalvo_root/cmake/toolchain-mingw64.cmake" "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"

# One wineserver for the whole run, in the build folder's own prefix (created here the first time), with Wine's
# own services started before the tests and silently: started by the first test program instead, they would
# inherit its output and hold it open for as long as the server lives; and a server per program costs seconds
# each time. Stopped on the way out. The test programs find the same prefix through KALVO_WINEPREFIX.
export KALVO_WINEPREFIX="$build/wineprefix"
kalvo_wine_env "$KALVO_WINEPREFIX"
stop_wine() { "$kalvo_wineserver" -k 2>/dev/null || true; }
trap stop_wine EXIT
# Tried twice: once, on a fresh prefix, this step failed without a word in a fresh-clone run and passed when run
# again, so a second failure shows what Wine said.
for attempt in 1 2; do
  if kalvo_wine_prefix_init && "$kalvo_wineserver" -p &&
    "$kalvo_wine" wineboot >"$build/wineboot.log" 2>&1 </dev/null; then
    break
  fi
  echo "windows-test: Wine's prefix, server or services did not start in $KALVO_WINEPREFIX (attempt $attempt)" >&2
  "$kalvo_wineserver" -k 2>/dev/null || true
  "$kalvo_wineserver" -w 2>/dev/null || true
  if ((attempt == 2)); then
    cat "$build/wineboot.log" >&2 || true
    exit 1
  fi
done
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@"
