#!/usr/bin/env bash
# Starts or stops the demo: a private pcscd with the virtual readers, and the version 6 demo card in reader 0
# behind the simulated middleware libgclib.so.
# Usage: scripts/demo-card.sh start [v6|v2] | stop | status
#   start  makes the demo profiles (fresh certificates), starts pcscd and inserts the card; the card keeps its
#          PINs and counters in BUILD/demo-card/STATE between runs (delete that file for a new card). Prints
#          the card's secrets and the LD_LIBRARY_PATH under which the programs find libgclib.so.
#   stop   takes the card out and stops pcscd.
# BUILD is $KALVO_BUILD_DIR, else build/. Only one pcscd can run on a machine: start refuses when another runs.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
root="$kalvo_root"
build="$(kalvo_build_dir)"
demo="$build/demo-card"
pcscd_state="$demo/pcscd"
card_pid="$demo/card.pid"
module_dir="$build/middleware"
reader="Virtual PCD 00 00"

case "${1:-}" in
start)
  card="${2:-v6}"
  [[ "$card" == v6 || "$card" == v2 ]] || { echo "demo-card: the card is v6 or v2, not $card" >&2; exit 2; }
  for f in "$(kalvo_vcard_program)" "$build/sim/vcard/kalvo-pcsc-wait" "$module_dir/libgclib.so"; do
    [[ -e "$f" ]] || { echo "demo-card: $f is missing; build first (scripts/setup.sh)" >&2; exit 1; }
  done
  mkdir -p "$demo"
  "$root/sim/profiles/make-demo-profiles.sh" "$demo/profiles" "$(kalvo_issuer_oid_arc "$build")" >/dev/null
  # A card state saved before the demo secrets last changed would keep the old ones (a 6-digit TPIN that the
  # PIN dialog cannot take), so such a card starts anew; the old state is kept beside it.
  state="$demo/hpc-$card.state.json"
  if [[ -e "$state" && "$state" -ot "$root/sim/profiles/make-demo-profiles.sh" ]]; then
    mv -f "$state" "$state.old"
    echo "demo-card: $state predates the current demo secrets; a new card (old state in $state.old)"
  fi
  kalvo_pcscd_start "$pcscd_state"
  kalvo_vcard_remove "$card_pid" 0
  : >"$demo/card.err"
  if ! kalvo_vcard_insert "$card_pid" 0 "$demo/profiles/hpc-$card.json" "$state" "$demo/card.log" "$demo/card.err"; then
    echo "demo-card: the card was not inserted" >&2
    exit 1
  fi
  echo "demo-card: card hpc-$card in \"$reader\" ($(kalvo_demo_secrets_text); state $state)"
  echo "export LD_LIBRARY_PATH=$module_dir\${LD_LIBRARY_PATH:+:\$LD_LIBRARY_PATH}"
  ;;
stop)
  kalvo_vcard_remove "$card_pid" 0
  kalvo_pcscd_stop "$pcscd_state"
  ;;
status)
  if kalvo_vcard_running "$card_pid"; then echo "demo-card: card inserted (pid $(cat "$card_pid"))"; else echo "demo-card: no card"; fi
  ;;
*)
  sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
  ;;
esac
