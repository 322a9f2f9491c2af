#!/usr/bin/env bash
# Benchmark of the Kalvo program: time from start to the window shown (Xvfb), CPU and resident memory at rest
# with no card and after the demo card's report, and (bench_window) the insertion-to-report latency beside
# pcscd's own detection. Starts a private pcscd and stops it afterwards; run it under the pcscd lock:
#   flock /tmp/kalvo-pcscd.lock bench/app/bench_kalvo.sh [BUILD_DIR] [REST_SECONDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "${1:-${KALVO_BUILD_DIR:-$root/build}}" && pwd)"
rest="${2:-30}"
kalvo="$build/bin/Kalvo"
state="$build/bench/app/pcscd"
work="$(mktemp -d)"
pids=()
card=""
cleanup() {
  local pid
  [[ -n "$card" ]] && { kill "$card" 2>/dev/null || true; wait "$card" 2>/dev/null || true; }
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  "$root/scripts/pcscd-stop.sh" "$state" >/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
KALVO_PCSC_WAIT="$build/sim/vcard/kalvo-pcsc-wait" "$root/scripts/pcscd-start.sh" "$state" >/dev/null
# A throwaway home: the issuer check after each report opens the user's trust store (~/.pki/nssdb).
export HOME="$work/home" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME"

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_mb() { awk '/^VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"; }

echo "== start to window shown (Xvfb, xcb), 5 runs =="
mkfifo "$work/displayfd"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1100x820x24 3>"$work/displayfd" 2>/dev/null &
pids+=($!)
read -r -t 20 display <"$work/displayfd"
for run in 1 2 3 4 5; do
  start=$(date +%s%N)
  DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$kalvo" 2>/dev/null &
  pid=$!
  DISPLAY=":$display" xdotool search --sync --onlyvisible --pid "$pid" --name 'Upravljanje PIN-ov' >/dev/null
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
arc="$(sed -n 's/^KALVO_ISSUER_OID_ARC:STRING=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
"$root/sim/profiles/make-demo-profiles.sh" "$work/profiles" "${arc:-1.3.6.1.4.1.32473}" >/dev/null
kill -TERM "$pid"; wait "$pid" || true
LD_LIBRARY_PATH="$build/middleware" QT_QPA_PLATFORM=offscreen "$kalvo" 2>/dev/null &
pid=$!
pids+=($pid)
sleep 2
"$build/sim/vcard/kalvo-vcard" --profile "$work/profiles/hpc-v6.json" --reader 0 </dev/null >/dev/null 2>&1 &
card=$!
sleep 5  # the report stops at its expiry warning box, which nobody answers here
t0=$(ticks "$pid"); s0=$(date +%s%N)
sleep "$rest"
t1=$(ticks "$pid"); s1=$(date +%s%N)
awk -v t=$((t1 - t0)) -v hz="$hz" -v ns=$((s1 - s0)) 'BEGIN {printf "CPU with a card, box open: %.2f %% of one core\n", 100 * t / hz / (ns / 1e9)}'
echo "RSS: $(rss_mb "$pid") MB"
kill -TERM "$pid"; wait "$pid" || true
kill "$card"; wait "$card" 2>/dev/null || true; card=""

echo "== insertion to memos and labels filled (bench_window) =="
"$build/bench/app/bench_window" 10
