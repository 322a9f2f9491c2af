#!/usr/bin/env bash
# Benchmark of the Kalvo program: time from start to the window mapped (Xvfb), beside a minimal Qt Widgets window
# (bench_minimal_window) started the same way (bench_window_shown); CPU and resident memory at rest with no card
# and after the demo card's report; and (bench_window) the insertion-to-report latency beside pcscd's own detection. Starts a private
# pcscd and stops it afterwards; run it under the pcscd lock:
#   flock /tmp/kalvo-pcscd.lock bench/app/bench_kalvo.sh [BUILD_DIR] [REST_SECONDS]
# KALVO_BENCH_START_RUNS sets the number of timed starts of each program (10).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
build="$(cd "${1:-$(kalvo_build_dir)}" && pwd)"
rest="${2:-30}"
kalvo="$build/bin/Kalvo"
minimal="$build/bench/app/bench_minimal_window"
runs="${KALVO_BENCH_START_RUNS:-10}"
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

# CPU time in nanoseconds of every thread of a process that runs now. The scheduler's own count, not utime and
# stime: those are sampled at the clock tick, and a program that wakes every 100 ms in step with the tick is
# counted several times too much or too little (0.3 % read as 0.3 to 1.3 % from run to run).
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{sum += $1} END {printf "%d", sum}'; }
rss_mb() { awk '/^VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }

echo "== start to window mapped (Xvfb, xcb, no window manager), ${runs} runs each =="
kalvo_start_xvfb 1100x820
# Xvfb names its display before it takes connections: a program started at once may find none and abort.
for ((try = 0; try < 100; try++)); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.05; done
# bench_window_shown sees the map as the X server's own event, so the figure is not the polling's: one start of
# each first (a warm disk cache for both), then the two alternate, so that whatever else the machine does falls
# on both alike.
"$build/bench/app/bench_window_shown" "$runs" 'Upravljanje PIN-ov' "$kalvo" \
  'Kalvo bench minimal window' "$minimal"

echo "== at rest, no card, two readers, ${rest} s =="
QT_QPA_PLATFORM=offscreen "$kalvo" 2>/dev/null &
pid=$!
pids+=($pid)
sleep 3
t0=$(cpu_ns "$pid"); s0=$(date +%s%N)
sleep "$rest"
t1=$(cpu_ns "$pid"); s1=$(date +%s%N)
awk -v t=$((t1 - t0)) -v ns=$((s1 - s0)) 'BEGIN {printf "CPU: %.2f %% of one core\n", 100 * t / ns}'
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
t0=$(cpu_ns "$pid"); s0=$(date +%s%N)
sleep "$rest"
t1=$(cpu_ns "$pid"); s1=$(date +%s%N)
awk -v t=$((t1 - t0)) -v ns=$((s1 - s0)) 'BEGIN {printf "CPU with a card, box open: %.2f %% of one core\n", 100 * t / ns}'
echo "RSS: $(rss_mb "$pid") MB"
kill -TERM "$pid"; wait "$pid" || true
kalvo_vcard_remove "$work/card.pid" 0

echo "== insertion to memos and labels filled (bench_window) =="
"$build/bench/app/bench_window" 10
