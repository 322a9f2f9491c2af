#!/usr/bin/env bash
# Benchmark of the Kalvo program: time from start to the window shown (Xvfb), beside a minimal Qt Widgets window
# (bench_minimal_window) started the same way, CPU and resident memory at rest with no card and after the demo
# card's report, and (bench_window) the insertion-to-report latency beside pcscd's own detection. Starts a private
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

echo "== start to window shown (Xvfb, xcb), polled every 10 ms, ${runs} runs each =="
kalvo_start_xvfb 1100x820
# Xvfb names its display before it takes connections: a program started at once may find none and abort.
for ((try = 0; try < 100; try++)); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.05; done
# Milliseconds from starting PROGRAM to a visible window of it titled TITLE; nothing when it ends or shows none
# within 20 s. xdotool search --sync polls only every half second, so it cannot time a start below that: the
# window is looked for every 10 ms instead.
shown_ms() {
  local start now pid
  start=$(date +%s%N)
  QT_QPA_PLATFORM=xcb "$1" >/dev/null 2>"$work/start.err" &
  pid=$!
  until xdotool search --onlyvisible --pid "$pid" --name "$2" >/dev/null 2>&1; do
    now=$(date +%s%N)
    if ! kill -0 "$pid" 2>/dev/null || ((now - start >= 20000000000)); then
      echo "bench_kalvo: $1 showed no window; its standard error:" >&2
      cat "$work/start.err" >&2
      kill -KILL "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
      return 0
    fi
    sleep 0.01
  done
  now=$(date +%s%N)
  echo $(((now - start) / 1000000))
  kill -TERM "$pid"
  wait "$pid" || true
}
median() { sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
# One start of each first, so that both come from a warm disk cache; then the two alternate, so that whatever else
# the machine does falls on both alike.
shown_ms "$kalvo" 'Upravljanje PIN-ov' >/dev/null
shown_ms "$minimal" 'Kalvo bench minimal window' >/dev/null
: >"$work/kalvo.ms"
: >"$work/minimal.ms"
for ((run = 1; run <= runs; run++)); do
  shown_ms "$kalvo" 'Upravljanje PIN-ov' >>"$work/kalvo.ms"
  shown_ms "$minimal" 'Kalvo bench minimal window' >>"$work/minimal.ms"
done
echo "Kalvo:          $(tr '\n' ' ' <"$work/kalvo.ms")ms"
echo "minimal window: $(tr '\n' ' ' <"$work/minimal.ms")ms"
k=$(median <"$work/kalvo.ms")
m=$(median <"$work/minimal.ms")
awk -v k="$k" -v m="$m" 'BEGIN {printf "median: Kalvo %d ms, minimal window %d ms; Kalvo / minimal = %.2f\n", k, m, k / m}'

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
