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

work="$(mktemp -d)"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# -displayfd picks a free display, so this runs beside any other X server on the machine;
# local socket only, no TCP.
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -nolisten tcp -screen 0 480x320x24 3>"$work/displayfd" 2>"$work/xvfb.log" &
pids+=($!)
read -r -t 20 display <"$work/displayfd" || { cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display"

# twm draws the title bar with the caption. It must place windows where the program asks instead
# of waiting for the user to place them, and decorate dialogs too (Qt marks a dialog transient).
cat >"$work/twmrc" <<'TWM'
UsePPosition "on"
RandomPlacement
DecorateTransients
NoGrabServer
BorderWidth 1
TWM
# The C locale keeps twm to the server's built-in fixed font instead of a multi-charset font set.
LC_ALL=C twm -f "$work/twmrc" 2>"$work/twm.log" &
pids+=($!)

# A light background in place of Xvfb's black root window.
convert -size 480x320 xc:'#d8dde3' "$work/root.png"
display -window root "$work/root.png" || true  # sets the background, then exits with 1
sleep 1  # twm must be managing the screen before the dialog maps, or the dialog gets no title bar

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
