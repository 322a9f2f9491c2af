#!/usr/bin/env bash
# Captures the PIN entry dialog for action 7 ("Aktiviraj SPIN") in a real X window under Xvfb with twm.
# Usage: scripts/screenshot-pin-dialog.sh [OUT.png]   (default docs/images/pin-dialog-action7.png)
# Needs the packages of scripts/packages.txt (scripts/setup.sh --no-build installs them).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KALVO_BUILD_DIR:-$root/build}"
out="$(realpath -m "${1:-$root/docs/images/pin-dialog-action7.png}")"

# SHOW_PIN_DIALOG names an already built helper (the CTest run of this script passes it).
helper="${SHOW_PIN_DIALOG:-}"
if [[ -z "$helper" ]]; then
  [[ -f "$build/build.ninja" ]] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${KALVO_BUILD_TYPE:-RelWithDebInfo}"
  cmake --build "$build" --target show_pin_dialog
  helper="$build/tests/app/show_pin_dialog"
fi

source "$root/scripts/xvfb-lib.sh"
start_xvfb 480x320
start_twm 480x320

QT_QPA_PLATFORM=xcb "$helper" 7 12345678 1234 --ready "$work/frame" 2>"$work/helper.log" &
pids+=($!)
for _ in $(seq 100); do
  [[ -s "$work/frame" ]] && break
  sleep 0.1
done
[[ -s "$work/frame" ]] || { cat "$work/helper.log" >&2; echo "screenshot: the dialog did not come up" >&2; exit 1; }
read -r x y w h <"$work/frame"

# The client area with twm's title bar (about 24 pixels) above it and a margin of 8 around both.
m=8 title=24
mkdir -p "$(dirname "$out")"
import -window root -crop "$((w + 2 * m))x$((h + title + 2 * m))+$((x - m))+$((y - title - m))" +repage -strip \
  -define png:exclude-chunks=date,time,tIME "PNG24:$out"
echo "screenshot: $out (${w}x${h} client area at $x,$y on $DISPLAY)"
