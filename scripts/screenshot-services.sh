#!/usr/bin/env bash
# Captures, under Xvfb with twm, the pictures of the program services:
#   docs/images/kalvo-styles.png   the Kalvo window in its four styles, two by two (README, manual)
#   manual/images/mirtan.png       the Mirtan window (manual)
# Usage: scripts/screenshot-services.sh        (builds Kalvo and Mirtan into $KALVO_BUILD_DIR or build/)
# Each program runs with a throwaway HOME and configuration folder, so the user's own GUISkin and NSS
# database are never touched. Needs the X tools of scripts/packages-test.txt (setup.sh --test-tools).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
root="$kalvo_root"
build="$(kalvo_build_dir)"
kalvo_configure_if_missing "$build"
cmake --build "$build" --target Kalvo Mirtan

kalvo_work_dir
kalvo_start_xvfb 1280x900
kalvo_start_twm

# Runs PROGRAM with a fresh HOME and settings, waits for its window (by title) and captures it with
# twm's frame: capture OUT.png TITLE-PATTERN PROGRAM [SECONDS]
capture() {
  local out="$1" title="$2" program="$3" settle="${4:-3}" pid id=""
  mkdir -p "$work/home" "$work/run"
  # A Slovenian user's locale, as the manual's reader has it (Qt takes it from LANG).
  (cd "$work/run" && HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" QT_QPA_PLATFORM=xcb LC_ALL= LANG=sl_SI.UTF-8 \
    "$program" >"$work/program.log" 2>&1) &
  pid=$!
  for _ in $(seq 100); do
    id="$(xwininfo -root -tree 2>/dev/null | grep -E "\"$title" | head -n1 | awk '{print $1}')" || true
    [[ -n "$id" ]] && break
    sleep 0.1
  done
  [[ -n "$id" ]] || { cat "$work/program.log" >&2; echo "screenshot: no window \"$title\"" >&2; exit 1; }
  # twm gives the focus to the window under the pointer; Mirtan runs its job when its window is activated.
  xdotool mousemove --window "$id" 200 150 2>/dev/null || true
  sleep "$settle"
  import -window "$id" -frame +repage -strip -define png:exclude-chunks=date,time,tIME "PNG24:$out"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# The four styles, each with the demo card, as scripts/screenshot-kalvo.sh takes the main picture.
styles=("Windows" "Onyx Blue" "Windows11 Modern Light" "Windows11 Modern Dark")
tiles=()
for i in "${!styles[@]}"; do
  KALVO_BUILD_DIR="$build" KALVO_SCREENSHOT_STYLE="${styles[$i]}" "$root/scripts/screenshot-kalvo.sh" "$work/style-$i.png" >/dev/null
  tiles+=("$work/style-$i.png")
done
montage "${tiles[@]}" -tile 2x2 -geometry '640x+8+8' -background '#d8dde3' -strip \
  -define png:exclude-chunks=date,time,tIME "PNG24:$root/docs/images/kalvo-styles.png"
echo "screenshot: $root/docs/images/kalvo-styles.png"

# Mirtan as the demo shows it: the demo's list service (scripts/demo-list.sh, in the work folder) holds a fresh
# demo CA, which Mirtan installs into the throwaway home's ~/.pki/nssdb and the demo user's Firefox profile.
mkdir -p "$root/manual/images"
"$root/sim/profiles/make-demo-profiles.sh" "$work/profiles" "$(kalvo_issuer_oid_arc "$build")" >/dev/null
stop_list() { KALVO_BUILD_DIR="$work" "$root/scripts/demo-list.sh" stop >/dev/null 2>&1 || true; }
on_cleanup=stop_list
eval "$(KALVO_BUILD_DIR="$work" "$root/scripts/demo-list.sh" start "$work/profiles/demo-ca.pem" | grep '^export ')"
mkdir -p "$work/home"
cp -a "$KALVO_DEMO_HOME/.mozilla" "$work/home/"
capture "$root/manual/images/mirtan.png" "ORVA certifikati" "$build/bin/Mirtan" 5
echo "screenshot: $root/manual/images/mirtan.png"
