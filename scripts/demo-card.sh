#!/usr/bin/env bash
# Starts or stops the demo: a private pcscd with the virtual readers, and the version 6 demo card in reader 0
# behind the simulated middleware libgclib.so.
# Usage: scripts/demo-card.sh start [v6|v2] | stop | status
#   start  makes the demo profiles (fresh certificates), starts pcscd and inserts the card; the card keeps its
#          PINs and counters in BUILD/demo-card/STATE between runs (delete that file for a new card). Prints
#          the LD_LIBRARY_PATH under which the programs find libgclib.so.
#   stop   takes the card out and stops pcscd.
# BUILD is $KALVO_BUILD_DIR, else build/. Only one pcscd can run on a machine: start refuses when another runs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KALVO_BUILD_DIR:-$root/build}"
build="$(cd "$build" && pwd)"
demo="$build/demo-card"
pcscd_state="$demo/pcscd"
card_pid="$demo/card.pid"
vcard="$build/sim/vcard/kalvo-vcard"
waiter="$build/sim/vcard/kalvo-pcsc-wait"
module_dir="$build/middleware"
reader="Virtual PCD 00 00"

card_running() {
  [[ -f "$card_pid" ]] || return 1
  local pid
  pid="$(cat "$card_pid")"
  [[ "$pid" =~ ^[0-9]+$ && "$(cat /proc/"$pid"/comm 2>/dev/null)" == kalvo-vcard ]]
}

stop_card() {
  if card_running; then
    kill -TERM "$(cat "$card_pid")"
    "$waiter" --card absent --reader "$reader" --timeout 10 >/dev/null || true
  fi
  rm -f "$card_pid"
}

case "${1:-}" in
start)
  card="${2:-v6}"
  [[ "$card" == v6 || "$card" == v2 ]] || { echo "demo-card: the card is v6 or v2, not $card" >&2; exit 2; }
  for f in "$vcard" "$waiter" "$module_dir/libgclib.so"; do
    [[ -e "$f" ]] || { echo "demo-card: $f is missing; build first (scripts/setup.sh)" >&2; exit 1; }
  done
  arc="$(sed -n 's/^KALVO_ISSUER_OID_ARC:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
  mkdir -p "$demo"
  "$root/sim/profiles/make-demo-profiles.sh" "$demo/profiles" "${arc:-1.3.6.1.4.1.32473}" >/dev/null
  # A card state saved before the demo secrets last changed would keep the old ones (a 6-digit TPIN that the
  # PIN dialog cannot take), so such a card starts anew; the old state is kept beside it.
  state="$demo/hpc-$card.state.json"
  if [[ -e "$state" && "$state" -ot "$root/sim/profiles/make-demo-profiles.sh" ]]; then
    mv -f "$state" "$state.old"
    echo "demo-card: $state predates the current demo secrets; a new card (old state in $state.old)"
  fi
  KALVO_PCSC_WAIT="$waiter" "$root/scripts/pcscd-start.sh" "$pcscd_state"
  stop_card
  setsid "$vcard" --profile "$demo/profiles/hpc-$card.json" --state "$demo/hpc-$card.state.json" \
    --reader 0 --log "$demo/card.log" </dev/null >"$demo/card.err" 2>&1 &
  echo $! >"$card_pid"
  if ! "$waiter" --card present --reader "$reader" --timeout 10 >/dev/null; then
    echo "demo-card: the card was not inserted:" >&2
    cat "$demo/card.err" >&2
    stop_card
    exit 1
  fi
  echo "demo-card: card hpc-$card in \"$reader\" (PIN 1234, PUK 12345678, TPIN 24681357; state $demo/hpc-$card.state.json)"
  echo "export LD_LIBRARY_PATH=$module_dir\${LD_LIBRARY_PATH:+:\$LD_LIBRARY_PATH}"
  ;;
stop)
  stop_card
  "$root/scripts/pcscd-stop.sh" "$pcscd_state"
  ;;
status)
  if card_running; then echo "demo-card: card inserted (pid $(cat "$card_pid"))"; else echo "demo-card: no card"; fi
  ;;
*)
  sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
  ;;
esac
