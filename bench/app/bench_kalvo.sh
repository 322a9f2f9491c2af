#!/usr/bin/env bash
# Benchmark of the Kalvo program: time from start to the window shown (Xvfb), CPU and resident memory at rest
# with no card and after the demo card's report, and (bench_window) the insertion-to-report latency beside
# pcscd's own detection. Starts a private pcscd and stops it afterwards; run it under the pcscd lock:
#   flock /tmp/kalvo-pcscd.lock bench/app/bench_kalvo.sh [BUILD_DIR] [REST_SECONDS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
build="$(cd "${1:-$(kalvo_build_dir)}" && pwd)"
rest="${2:-30}"
kalvo="$build/bin/Kalvo"
state="$build/bench/app/pcscd"
# The programs of this build folder, also when it is not $KALVO_BUILD_DIR.
export KALVO_PCSC_WAIT="$build/sim/vcard/kalvo-pcsc-wait" KALVO_VCARD="$build/sim/vcard/kalvo-vcard"
kalvo_work_dir
stop_bench() {
  kalvo_vcard_remove "$work/card.pid" 0
  kalvo_pcscd_stop "$state" >/dev/null || true
}
on_cleanup=stop_bench
kalvo_pcscd_start "$state" >/dev/null
# A throwaway home: the issuer check after each report opens the user's trust store (~/.pki/nssdb).
export HOME="$work/home" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME"

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_mb() { awk '/^VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }

echo "== start to window shown (Xvfb, xcb), 5 runs =="
# Only these runs use the private X server; the rest keeps the caller's DISPLAY.
user_display="${DISPLAY:-}"
kalvo_start_xvfb 1100x820
x_display="$DISPLAY"
if [[ -n "$user_display" ]]; then export DISPLAY="$user_display"; else unset DISPLAY; fi
for run in 1 2 3 4 5; do
  start=$(date +%s%N)
  DISPLAY="$x_display" QT_QPA_PLATFORM=xcb "$kalvo" 2>/dev/null &
  pid=$!
  DISPLAY="$x_display" xdotool search --sync --onlyvisible --pid "$pid" --name 'Upravljanje PIN-ov' >/dev/null
  shown=$(date +%s%N)
  echo "run $run: $(((shown - start) / 1000000)) ms"
  kill -TERM "$pid"; wait "$pid" || true
done

echo "== at rest, no card, two readers, ${rest} s =="
QT_QPA_PLATFORM=offscreen "$kalvo" 2>/dev/null &
pid=$!
pids+=($pid)
sleep 3
hz=$(getconf CLK_TCK)
t0=$(ticks "$pid"); s0=$(date +%s%N)
sleep "$rest"
t1=$(ticks "$pid"); s1=$(date +%s%N)
awk -v t=$((t1 - t0)) -v hz="$hz" -v ns=$((s1 - s0)) 'BEGIN {printf "CPU: %.2f %% of one core\n", 100 * t / hz / (ns / 1e9)}'
echo "RSS: $(rss_mb "$pid") MB"

echo "== after the demo card's report =="
"$kalvo_root/sim/profiles/make-demo-profiles.sh" "$work/profiles" "$(kalvo_issuer_oid_arc "$build")" >/dev/null
kill -TERM "$pid"; wait "$pid" || true
LD_LIBRARY_PATH="$build/middleware" QT_QPA_PLATFORM=offscreen "$kalvo" 2>/dev/null &
pid=$!
pids+=($pid)
sleep 2
kalvo_vcard_insert "$work/card.pid" 0 "$work/profiles/hpc-v6.json" "" "" "$work/card.err"
sleep 5  # the report stops at its expiry warning box, which nobody answers here
t0=$(ticks "$pid"); s0=$(date +%s%N)
sleep "$rest"
t1=$(ticks "$pid"); s1=$(date +%s%N)
awk -v t=$((t1 - t0)) -v hz="$hz" -v ns=$((s1 - s0)) 'BEGIN {printf "CPU with a card, box open: %.2f %% of one core\n", 100 * t / hz / (ns / 1e9)}'
echo "RSS: $(rss_mb "$pid") MB"
kill -TERM "$pid"; wait "$pid" || true
kalvo_vcard_remove "$work/card.pid" 0

echo "== insertion to memos and labels filled (bench_window) =="
"$build/bench/app/bench_window" 10
