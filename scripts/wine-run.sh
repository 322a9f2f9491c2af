#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, in a throwaway prefix inside the build folder and
# without Wine's own messages, so that test output is the program's alone. Exit status: the program's.
set -euo pipefail
exe="$1"
shift
# The prefix lives beside the test programs' tree: <build>/wineprefix. KALVO_WINEPREFIX overrides it.
if [[ -z "${KALVO_WINEPREFIX:-}" ]]; then
    dir="$(cd "$(dirname "$exe")" && pwd)"
    while [[ "$dir" != / && ! -f "$dir/CMakeCache.txt" ]]; do dir="$(dirname "$dir")"; done
    [[ "$dir" == / ]] && dir="$(cd "$(dirname "$exe")" && pwd)"
    KALVO_WINEPREFIX="$dir/wineprefix"
fi
export WINEPREFIX="$KALVO_WINEPREFIX" WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko installer prompts, and no window: the programs are console programs.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wine=/usr/lib/wine/wine64
mkdir -p "$WINEPREFIX"
# ctest starts programs in parallel: the prefix is created once, under a lock.
flock "$WINEPREFIX/.start.lock" bash -c '
    [[ -f "$WINEPREFIX/system.reg" ]] || { "$0" wineboot --init >/dev/null 2>&1 </dev/null; /usr/lib/wine/wineserver -w; }
' "$wine"
exec "$wine" "$exe" "$@"
