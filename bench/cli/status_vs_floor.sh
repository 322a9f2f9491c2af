#!/usr/bin/env bash
# Times "kalvo-cli status" beside pin_records_floor (a plain C program over pcsc-lite reading the same four PIN
# records with the same 12 APDUs) on the demo card in a private pcscd, in one run, A B A B ..., and prints the
# figures of both and their ratio. Usage: bench/cli/status_vs_floor.sh [BUILD_DIR]; KALVO_BENCH_RUNS (20).
# Times with pair_times.py beside it (python3 alone); starts and stops its own pcscd and card.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
build="$(cd "${1:-$(kalvo_build_dir)}" && pwd)"
runs="${KALVO_BENCH_RUNS:-20}"
kalvo_work_dir
state="$work/pcscd"
kalvo_pcscd_start "$state"
stop_card_and_pcscd() {
  kalvo_vcard_remove "$work/card.pid" 0 || true
  kalvo_pcscd_stop "$state" || true
}
on_cleanup=stop_card_and_pcscd
"$kalvo_root/sim/profiles/make-demo-profiles.sh" "$work/profiles" "$(kalvo_issuer_oid_arc "$build")" >/dev/null
kalvo_vcard_insert "$work/card.pid" 0 "$work/profiles/hpc-v6.json" "$work/card-state.json" "$work/card.log" \
  "$work/card.err"
"$build/bench/cli/pin_records_floor" || { echo "status_vs_floor: the floor did not read the card" >&2; exit 1; }
"$build/cli/kalvo-cli" status >/dev/null
"$(dirname "${BASH_SOURCE[0]}")/pair_times.py" "$runs" "$build/cli/kalvo-cli status" \
  "$build/bench/cli/pin_records_floor"
