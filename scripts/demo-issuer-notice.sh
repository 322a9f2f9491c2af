#!/usr/bin/env bash
# The demo's issuer notice from end to end, in a real X window under Xvfb with twm: Kalvo on the demo card, run
# as a fresh demo user whose ~/.pki/nssdb and Firefox profile lack the demo card's CA, shows the notice naming
# both; its button starts the real Mirtan against the demo's list service (scripts/demo-list.sh), which installs
# the CA into both stores; once Mirtan is closed the notice is gone. Fails when any step does not happen.
# Usage: scripts/demo-issuer-notice.sh [BEFORE.png AFTER.png]   (the window with the notice, and after Mirtan)
# Puts a fresh demo card into the PC/SC service that runs (the CTest run's private pcscd), or, when none runs,
# starts a private pcscd with the demo card; it stops what it started. Only one pcscd can run on a machine: run it
# as `flock /tmp/kalvo-pcscd.lock scripts/demo-issuer-notice.sh`.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build="$(kalvo_build_dir)"
before="${1:+$(realpath -m "$1")}"
after="${2:+$(realpath -m "$2")}"
kalvo="$build/bin/Kalvo"
cli="$build/cli/kalvo-cli"
for program in "$kalvo" "$build/bin/Mirtan" "$cli"; do
  [[ -x "$program" ]] || { echo "demo-issuer-notice: $program is missing; build first" >&2; exit 1; }
done

kalvo_work_dir
demo_started=0
stop_all() {
  KALVO_BUILD_DIR="$work" "$kalvo_root/scripts/demo-list.sh" stop >/dev/null 2>&1 || true
  kalvo_vcard_remove "$work/card.pid" 0
  ((demo_started)) && "$kalvo_root/scripts/demo-card.sh" stop >/dev/null 2>&1 || true
}
on_cleanup=stop_all

export KALVO_BUILD_DIR="$build"
if kalvo_pcscd_running; then
  "$kalvo_root/sim/profiles/make-demo-profiles.sh" "$work/profiles" "$(kalvo_issuer_oid_arc "$build")" >/dev/null
  demo_ca="$work/profiles/demo-ca.pem"
  kalvo_vcard_insert "$work/card.pid" 0 "$work/profiles/hpc-v6.json" "" "" "$work/card.log" ||
    { echo "demo-issuer-notice: the demo card was not inserted" >&2; exit 1; }
else
  rm -f "$build/demo-card/hpc-v6.state.json"
  "$kalvo_root/scripts/demo-card.sh" start v6 >"$work/demo.log" || { cat "$work/demo.log" >&2; exit 1; }
  demo_started=1
  demo_ca="$build/demo-card/profiles/demo-ca.pem"
fi
export LD_LIBRARY_PATH="$build/middleware${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

# The list service as run.sh starts it, but with its files and the demo user's home in the work folder, so that
# every run starts from stores without the CA.
eval "$(KALVO_BUILD_DIR="$work" "$kalvo_root/scripts/demo-list.sh" start "$demo_ca" | grep '^export ')"
home="$KALVO_DEMO_HOME"
profile="$home/.mozilla/firefox/demo.default"
export HOME="$home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$home/.local/share" MIRTAN_LIST_URL MIRTAN_EXTRA_CA

# What the issuer check says of the demo user's stores, through the command that shares it with the window.
lacking() { "$cli" certs | sed -n 's/^ *Shrambe brez izdajatelja : //p' | sed 's/, /\n/g' | sort -u; }
has_ca() { certutil -L -d "sql:$1" 2>/dev/null | grep -q '^Demo'; }

kalvo_start_xvfb 1100x820
kalvo_start_twm 1100x820

QT_QPA_PLATFORM=xcb "$kalvo" 2>"$work/kalvo.log" &
kalvo_pid=$!
pids+=($kalvo_pid)

# The demo card's expiring certificate raises a warning box, answered once it is up.
kalvo_answer_kalvo_box "$kalvo_pid" "$work/kalvo.log"
sleep 1.5
window="$(xdotool search --all --onlyvisible --pid "$kalvo_pid" --name 'Upravljanje PIN-ov' | head -1)"

# The window with twm's frame, which carries the caption.
shot() {
  mkdir -p "$(dirname "$1")"
  import -window "$window" -frame +repage -strip -define png:exclude-chunks=date,time,tIME "PNG24:$1"
  echo "demo-issuer-notice: $1"
}
# The yellow pixels of the window's top (the tool bar and the notice): the notice's warning sign is the largest
# yellow there, so the count drops by its size when the notice goes.
yellow() { convert "$1" -crop x200+0+0 +repage -fx 'r>0.75 && g>0.65 && b<0.35 ? 1 : 0' -format '%[fx:round(mean*w*h)]' info:; }
before="${before:-$work/before.png}"
shot "$before"

echo "demo-issuer-notice: the stores lacking the demo CA before Mirtan:"
missing="$(lacking)"
echo "$missing" | sed 's/^/  /'
grep -qxF "Chromium in drugi programi (~/.pki/nssdb)" <<<"$missing" && grep -qxF "Firefox (profil demo)" <<<"$missing" ||
  { echo "demo-issuer-notice: the demo user's stores should both lack the CA" >&2; exit 1; }

# The notice's button: at a fixed distance from the window's right edge (the close button and the margins beside
# it are fixed, the button is wider than that), under the menu and the tool bar, whose height depends on the font.
# Clicked from the top down until Mirtan's window appears: the tool bar's and the notice's text there take a click
# without doing anything.
mirtan=""
eval "$(xdotool getwindowgeometry --shell "$window")"
for y in $(seq 40 6 160); do
  xdotool mousemove --window "$window" $((WIDTH - 60)) "$y" click 1
  for _ in $(seq 10); do
    mirtan="$(xdotool search --all --onlyvisible --name '^ORVA certifikati' 2>/dev/null | head -1 || true)"
    [[ -n "$mirtan" ]] && break 2
    sleep 0.1
  done
done
[[ -n "$mirtan" ]] || { cat "$work/kalvo.log" >&2; echo "demo-issuer-notice: the notice's button started no Mirtan" >&2; exit 1; }
echo "demo-issuer-notice: the notice's button started Mirtan"
mirtan_pid="$(xdotool getwindowpid "$mirtan")"
[[ "$(ps -o ppid= -p "$mirtan_pid" | tr -d ' ')" == "$kalvo_pid" ]] ||
  { echo "demo-issuer-notice: the Mirtan window is not Kalvo's child" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$mirtan")"
xdotool mousemove --window "$mirtan" $((WIDTH / 2)) $((HEIGHT / 3))
installed=0
for _ in $(seq 300); do
  if has_ca "$home/.pki/nssdb" && has_ca "$profile"; then installed=1; break; fi
  sleep 0.1
done
sleep 1 # the summary follows the last store's line
((installed)) || { cat "$work/kalvo.log" >&2; echo "demo-issuer-notice: Mirtan did not install the demo CA into both stores" >&2; exit 1; }
if [[ -n "$after" ]]; then
  import -window "$mirtan" -frame +repage -strip -define png:exclude-chunks=date,time,tIME "PNG24:${after%.png}-mirtan.png"
  echo "demo-issuer-notice: ${after%.png}-mirtan.png"
fi

# "Izhod", at the bottom right of Mirtan's window; Kalvo asks its check again once Mirtan has ended.
xdotool mousemove --window "$mirtan" $((WIDTH - 40)) $((HEIGHT - 21)) click 1
for _ in $(seq 100); do
  kill -0 "$mirtan_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$mirtan_pid" 2>/dev/null && { echo "demo-issuer-notice: Mirtan did not end on \"Izhod\"" >&2; exit 1; }
sleep 1.5
after="${after:-$work/after.png}"
shot "$after"

missing="$(lacking)"
[[ -z "$missing" ]] || { echo "demo-issuer-notice: still lacking the CA: $missing" >&2; exit 1; }
echo "demo-issuer-notice: no store of the demo user lacks the demo CA any more"
shown="$(yellow "$before")" gone="$(yellow "$after")"
((shown - gone >= 100)) ||
  { echo "demo-issuer-notice: the notice's warning sign did not go ($shown yellow pixels before, $gone after)" >&2; exit 1; }
echo "demo-issuer-notice: the notice is gone from the window ($shown yellow pixels before, $gone after)"
