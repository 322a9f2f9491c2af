#!/usr/bin/env bash
# Pictures of the Windows programs under Wine: the Kalvo window (without a card: Wine's own PC/SC answers no
# readers) and the PIN dialog activating the SPIN (action 7, as in the Linux picture) with digits typed, in each
# window style, in real windows of the Windows platform (Xvfb, twm), in a Wine prefix of their own with the
# Slovenian locale.
# Usage: scripts/windows-pictures.sh [OUTDIR]   (default: BUILD/pictures; BUILD is KALVO_WINDOWS_BUILD_DIR or
#        build-windows, where scripts/windows-test.sh built Kalvo.exe and show_pin_dialog.exe)
# Writes kalvo-STYLE.png and pin-dialog-STYLE.png, STYLE in lower case with dashes ("onyx-blue").
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build="$(realpath "${KALVO_WINDOWS_BUILD_DIR:-$kalvo_root/build-windows}")"
out="$(realpath -m "${1:-$build/pictures}")"
kalvo="$build/bin/Kalvo.exe"
dialog="$build/bin/show_pin_dialog.exe"
for program in "$kalvo" "$dialog"; do
  [[ -f "$program" ]] || { echo "windows-pictures: $program is missing (scripts/windows-test.sh builds it)" >&2; exit 1; }
done
styles=("Windows" "Onyx Blue" "Windows11 Modern Light" "Windows11 Modern Dark")
mkdir -p "$out"

kalvo_work_dir
kalvo_wine_env "$work/wineprefix"
# Wine takes the Windows locale from the Unix one: dates and Qt's own texts as on a Slovenian Windows.
wine_sl() { LANG=sl_SI.UTF-8 LC_ALL=sl_SI.UTF-8 "$kalvo_wine" "$@"; }
# Qt draws with FreeType: under Wine its GDI font engine leaves the text of line edits blank (the style box, the
# PIN fields), which Windows itself draws (docs/windows.md).
platform=(-platform "${KALVO_PICTURES_PLATFORM:-windows:fontengine=freetype}")
stop_wine() { "$kalvo_wineserver" -k 2>/dev/null || true; }
on_cleanup=stop_wine
kalvo_start_xvfb 1280x800
kalvo_start_twm 1280x800
echo "windows-pictures: a Wine prefix of its own"
wine_sl wineboot --init >/dev/null 2>&1 </dev/null
"$kalvo_wineserver" -w

# wait_window TITLE-REGEX: the window's id, once it is shown.
wait_window() {
  local id=""
  for _ in $(seq 150); do
    id="$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)"
    [[ -n "$id" ]] && { echo "$id"; return 0; }
    sleep 0.2
  done
  echo "windows-pictures: no window \"$1\" appeared" >&2
  return 1
}

# shoot ID FILE: the window with its frame (the caption), from the screen.
shoot() {
  local frame
  sleep 1.5 # the first paint, and the frame's
  frame="$(xwininfo -id "$1" -frame | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
    /^  Width/ {w=$NF} /^  Height/ {h=$NF} END {print w "x" h "+" x "+" y}')"
  import -window root "$work/screen.png"
  # xwininfo -frame gives the client's size with the frame's corner; the frame adds twm's title bar above.
  local w h x y
  IFS='x+' read -r w h x y <<<"$frame"
  convert "$work/screen.png" -crop "$((w + 2))x$((h + 24))+$((x > 0 ? x - 1 : 0))+$((y > 22 ? y - 22 : 0))" +repage "$2"
  echo "windows-pictures: $2"
}

slug() { tr 'A-Z ' 'a-z-' <<<"$1"; }

for style in "${styles[@]}"; do
  wine_sl reg add 'HKCU\Software\ORVA\Kalvo' /v GUISkin /d "$style" /f >/dev/null 2>&1
  wine_sl "$kalvo" "${platform[@]}" >"$work/kalvo.log" 2>&1 &
  kalvo_pid=$!
  id="$(wait_window '^Upravljanje PIN-ov')"
  xdotool windowsize "$id" 980 640 2>/dev/null || true
  shoot "$id" "$out/kalvo-$(slug "$style").png"
  xdotool mousemove --window "$id" 40 40 2>/dev/null || true
  xdotool windowfocus --sync "$id" 2>/dev/null || true
  xdotool key --clearmodifiers alt+F4 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$kalvo_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$kalvo_pid" 2>/dev/null || true
  wait "$kalvo_pid" 2>/dev/null || true

  rm -f "$work/ready"
  wine_sl "$dialog" "${platform[@]}" 7 1234 56789 --ready "Z:$work/ready" --skin "$style" \
    >"$work/dialog.log" 2>&1 &
  dialog_pid=$!
  for _ in $(seq 100); do
    [[ -s "$work/ready" ]] && break
    sleep 0.2
  done
  id="$(xdotool search --onlyvisible --pid "$dialog_pid" 2>/dev/null | tail -1 || true)"
  [[ -n "$id" ]] || id="$(wait_window '.')"
  shoot "$id" "$out/pin-dialog-$(slug "$style").png"
  kill "$dialog_pid" 2>/dev/null || true
  wait "$dialog_pid" 2>/dev/null || true
done
