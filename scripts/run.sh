#!/usr/bin/env bash
# Sets up the machine, builds, and runs the card tools: on the machine's own PC/SC service when one is running
# (a real reader), otherwise on the virtual demo card behind a private pcscd and the simulated middleware.
# The Kalvo window is not built yet; until it is, this runs kalvo-cli, which shows what the window will show.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KALVO_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh"

cli="$build/cli/kalvo-cli"
demo=0
if pgrep -x pcscd >/dev/null; then
  echo "run: using the PC/SC service already running on this machine"
else
  echo "run: no PC/SC service is running; starting the virtual demo card"
  "$root/scripts/demo-card.sh" start v6 | grep -v '^export' || exit 1
  export LD_LIBRARY_PATH="$build/middleware${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
  demo=1
  trap '"$root/scripts/demo-card.sh" stop >/dev/null 2>&1 || true' EXIT
fi

show() {
  echo
  echo "== kalvo-cli $* =="
  "$cli" "$@" || true
}

show readers
show status
show report

if [[ -t 0 ]]; then
  echo
  echo "The demo card's PINs: PIN 1234, PUK 12345678, TPIN 654321 (the signature PIN starts not activated)."
  while true; do
    echo
    read -r -p "[s]tatus, [r]eport, [v]erify PIN, [c]hange PIN, [u]nblock PIN, [a]ctivate SPIN, [S]PIN verify, [q]uit: " choice || break
    case "$choice" in
    s) show status ;;
    r) show report ;;
    v) show pin verify ;;
    c) show pin change ;;
    u) show pin unblock ;;
    a) show pin spin-activate ;;
    S) show pin spin-verify ;;
    q | "") break ;;
    esac
  done
fi
[[ $demo -eq 1 ]] && echo "run: stopping the virtual demo card"
exit 0
