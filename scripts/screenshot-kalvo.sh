#!/usr/bin/env bash
# Captures the Kalvo window with the demo card's report, PIN states and buttons, in a real X window under Xvfb
# with twm. Puts a fresh demo card into the PC/SC service that runs (the CTest run's private pcscd), or, when
# none runs, starts a private pcscd with the demo card; it stops what it started.
# Usage: scripts/screenshot-kalvo.sh [OUT.png]   (default docs/images/kalvo-window.png)
#        KALVO_SCREENSHOT_STYLE="Onyx Blue" scripts/screenshot-kalvo.sh OUT.png   (the window in another style)
#        KALVO_SCREENSHOT_DETAILS=DETAILS.png scripts/screenshot-kalvo.sh OUT.png
#          (the demo card's CA left out of the trust store: OUT.png shows the window with the issuer notice, and
#          DETAILS.png the certificate details view opened from the menu)
# Kalvo runs with a throwaway HOME, so its issuer check reads a fresh NSS store of its own, never the user's;
# without KALVO_SCREENSHOT_DETAILS the demo CA is added to it, as Mirtan would, and no notice shows.
# Only one pcscd can run on a machine: run it as `flock /tmp/kalvo-pcscd.lock scripts/screenshot-kalvo.sh`.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build="$(kalvo_build_dir)"
out="$(realpath -m "${1:-$kalvo_root/docs/images/kalvo-window.png}")"
details="${KALVO_SCREENSHOT_DETAILS:+$(realpath -m "$KALVO_SCREENSHOT_DETAILS")}"
kalvo="$build/bin/Kalvo"
[[ -x "$kalvo" ]] || { echo "screenshot: $kalvo is missing; build first" >&2; exit 1; }

kalvo_work_dir
demo_started=0
stop_card() {
  kalvo_vcard_remove "$work/card.pid" 0
  ((demo_started)) && "$kalvo_root/scripts/demo-card.sh" stop >/dev/null 2>&1 || true
}
on_cleanup=stop_card

# A fresh card every time, so the picture never shows what an earlier run changed.
export KALVO_BUILD_DIR="$build"
if kalvo_pcscd_running; then
  "$kalvo_root/sim/profiles/make-demo-profiles.sh" "$work/profiles" "$(kalvo_issuer_oid_arc "$build")" >/dev/null
  demo_ca="$work/profiles/demo-ca.pem"
  kalvo_vcard_insert "$work/card.pid" 0 "$work/profiles/hpc-v6.json" "" "" "$work/card.log" ||
    { echo "screenshot: the demo card was not inserted" >&2; exit 1; }
else
  rm -f "$build/demo-card/hpc-v6.state.json"
  "$kalvo_root/scripts/demo-card.sh" start v6 >"$work/demo.log" || { cat "$work/demo.log" >&2; exit 1; }
  demo_started=1
  demo_ca="$build/demo-card/profiles/demo-ca.pem"
fi

mkdir -p "$work/home/.pki/nssdb"
if [[ -z "$details" ]]; then
  certutil -N -d "sql:$work/home/.pki/nssdb" --empty-password
  certutil -A -d "sql:$work/home/.pki/nssdb" -n "Demo HPC CA" -t "C,," -i "$demo_ca"
fi

kalvo_start_xvfb 1100x820
kalvo_start_twm 1100x820

# The style as the style box would have stored it, in the throwaway configuration folder.
if [[ -n "${KALVO_SCREENSHOT_STYLE:-}" ]]; then
  mkdir -p "$work/config/ORVA"
  printf '[General]\nGUISkin=%s\n' "$KALVO_SCREENSHOT_STYLE" >"$work/config/ORVA/Kalvo.conf"
fi
# A Slovenian user's locale, as the manual's reader has it: the caption's date in its form. Qt takes it from LANG
# whether or not the system has the locale's data.
LD_LIBRARY_PATH="$build/middleware${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" QT_QPA_PLATFORM=xcb LC_ALL= LANG=sl_SI.UTF-8 \
  HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/home/.local/share" "$kalvo" 2>"$work/kalvo.log" &
kalvo_pid=$!
pids+=($kalvo_pid)

# The demo card's expiring certificate raises a warning box; the picture shows the window behind it, so the
# box is answered once it is up.
kalvo_answer_kalvo_box "$kalvo_pid" "$work/kalvo.log"
sleep 1.5

window="$(xdotool search --all --onlyvisible --pid "$kalvo_pid" --name 'Upravljanje PIN-ov' | head -1)"
eval "$(xdotool getwindowgeometry --shell "$window")"
kalvo_capture_framed "$out" "$X" "$Y" "$WIDTH" "$HEIGHT"

[[ -n "$details" ]] || exit 0
# The details view through the keyboard, as the manual describes it: Datoteka, then Podrobnosti potrdila.
view=""
for _ in $(seq 50); do
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  xdotool key --window "$window" alt+d 2>/dev/null || true
  sleep 0.3
  xdotool key p 2>/dev/null || true
  for _ in $(seq 10); do
    view="$(xdotool search --all --onlyvisible --pid "$kalvo_pid" --name '^Podrobnosti potrdila$' 2>/dev/null | head -1 || true)"
    [[ -n "$view" ]] && break 2
    sleep 0.1
  done
  xdotool key Escape 2>/dev/null || true
done
[[ -n "$view" ]] || { cat "$work/kalvo.log" >&2; echo "screenshot: the certificate details did not open" >&2; exit 1; }
sleep 1
mkdir -p "$(dirname "$details")"
# With twm's frame, which carries the caption.
import -window "$view" -frame +repage -strip -define png:exclude-chunks=date,time,tIME "PNG24:$details"
echo "screenshot: $details"
