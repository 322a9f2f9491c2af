#!/usr/bin/env bash
# Cross-builds Kalvo, Mirtan, kalvo-cli, the core and the setup program for Windows with MinGW-w64 against the
# Windows Qt of scripts/windows-qt.sh (built into its cache folder when missing), and runs their tests under Wine
# (build folder: build-windows, or KALVO_WINDOWS_BUILD_DIR). KALVO_WINDOWS_QT=none builds the parts without Qt
# only. Needs the Windows lines of scripts/packages-test.txt. Each step says what it does and how long it took.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build="${KALVO_WINDOWS_BUILD_DIR:-$kalvo_root/build-windows}"
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
started=$SECONDS
step_started=$SECONDS
step() { step_started=$SECONDS; echo "windows-test: $*"; }
step_done() { echo "windows-test:   done in $((SECONDS - step_started)) s"; }

qt="${KALVO_WINDOWS_QT:-}"
if [[ "$qt" != none ]]; then
  step "the Windows Qt (scripts/windows-qt.sh)"
  [[ -n "$qt" ]] || qt="$("$kalvo_root/scripts/windows-qt.sh" | tail -1)"
  step_done
else
  qt=""
fi
# The runtime's linking is chosen when a build folder is first configured (the toolchain file's initial flags), so
# a folder configured for another Qt, or none, starts afresh.
if [[ -f "$build/CMakeCache.txt" ]] &&
  [[ "$(sed -n 's/^KALVO_WINDOWS_QT:[A-Z]*=//p' "$build/CMakeCache.txt")" != "$qt" ]]; then
  echo "windows-test: $build was configured for another Windows Qt; configuring it afresh"
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
step "configuring and building $build with $(nproc) jobs"
KALVO_BUILD_TYPE=RelWithDebInfo kalvo_configure "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$kalvo_root/cmake/toolchain-mingw64.cmake" -DKALVO_WINDOWS_QT="$qt" \
    "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
step_done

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
step "Wine's prefix, server and services in $KALVO_WINEPREFIX"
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
step_done
step "the tests under Wine"
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "$@" || status=$?
step_done
echo "windows-test: $((SECONDS - started)) s in all"
exit "$status"
