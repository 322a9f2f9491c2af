#!/usr/bin/env bash
# Sets up the machine, builds, and opens the Kalvo window: on the machine's own PC/SC service when one is running
# (a real reader), otherwise on the virtual demo card behind a private pcscd and the simulated middleware, which
# are stopped again when the window closes. Without a display it says so and shows the same through kalvo-cli.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
"$kalvo_root/scripts/setup.sh"
build="$(kalvo_build_dir)"

cli="$build/cli/kalvo-cli"

# The demo's services: each started in start_demo is stopped in stop_demo, in reverse order, however this script
# ends (the trap also covers a start that fails half-way).
demo=0
demo_env=()
start_demo() {
  demo=1
  "$kalvo_root/scripts/demo-card.sh" start v6 | grep -v '^export' || return 1
  export LD_LIBRARY_PATH="$build/middleware${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
  # The list of the demo card's CA, which Mirtan (started from the issuer notice) reads through
  # MIRTAN_LIST_URL and MIRTAN_EXTRA_CA; Kalvo and Mirtan run as the demo user, whose stores the CA goes into.
  local list
  list="$("$kalvo_root/scripts/demo-list.sh" start)" || return 1
  grep -v '^export ' <<<"$list" || true
  eval "$(grep '^export ' <<<"$list")"
  # The XDG folders too: the stores' set reads Firefox's and Chromium's newer folders from them.
  demo_env=(env HOME="$KALVO_DEMO_HOME" XDG_CONFIG_HOME="$KALVO_DEMO_HOME/.config"
    XDG_DATA_HOME="$KALVO_DEMO_HOME/.local/share" XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}")
  echo "run: Kalvo runs as the demo user (home $KALVO_DEMO_HOME): its issuer notice installs the demo CA there, not in your own stores"
}
stop_demo() {
  "$kalvo_root/scripts/demo-list.sh" stop >/dev/null 2>&1 || true
  "$kalvo_root/scripts/demo-card.sh" stop >/dev/null 2>&1 || true
}
trap 'if ((demo)); then stop_demo; fi' EXIT

if kalvo_pcscd_running; then
  echo "run: using the PC/SC service already running on this machine"
else
  echo "run: no PC/SC service is running; starting the virtual demo card"
  start_demo || exit 1
fi

show() {
  echo
  echo "== kalvo-cli $* =="
  "${demo_env[@]}" "$cli" "$@" || true
}

if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  echo "run: opening the Kalvo window"
  # In the foreground, so that the trap above stops the demo card once the window is closed.
  "${demo_env[@]}" "$build/bin/Kalvo" || echo "run: Kalvo ended with status $?"
  [[ $demo -eq 1 ]] && echo "run: stopping the virtual demo card"
  exit 0
fi

echo "run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set), so no window; what it would show, through kalvo-cli:"
show readers
show status
show report

if [[ -t 0 ]]; then
  echo
  ((demo)) && echo "The demo card's secrets: $(kalvo_demo_secrets_text)."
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
