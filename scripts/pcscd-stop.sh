#!/usr/bin/env bash
# Stops the private pcscd that scripts/pcscd-start.sh started, by its own PID file; any other pcscd is left alone.
# Usage: scripts/pcscd-stop.sh [STATE_DIR]   (default: $KALVO_PCSCD_DIR, else build/pcscd)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
state="${1:-${KALVO_PCSCD_DIR:-${KALVO_BUILD_DIR:-$root/build}/pcscd}}"
pidfile="$state/pcscd.pid"
[[ -d "$state" ]] && state="$(cd "$state" && pwd)"
conf="$state/reader.conf.d"

if [[ ! -f "$pidfile" ]]; then
  echo "pcscd-stop: no PID file in $state; nothing to stop"
  exit 0
fi
pid="$(cat "$pidfile")"
if ! [[ "$pid" =~ ^[0-9]+$ && -r /proc/$pid/cmdline && "$(cat /proc/"$pid"/comm 2>/dev/null)" == pcscd ]] ||
   ! tr '\0' '\n' </proc/"$pid"/cmdline | grep -qxF -- "$conf"; then
  echo "pcscd-stop: pid $pid from $pidfile is not our pcscd (it has ended); removing the stale PID file"
  rm -f "$pidfile"
  exit 0
fi

kill -TERM "$pid"
for _ in $(seq 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "pcscd-stop: pcscd (pid $pid) ignored SIGTERM for 5 s; killing it" >&2
  kill -KILL "$pid" 2>/dev/null || true
  sleep 0.2
fi
rm -f "$pidfile"
echo "pcscd-stop: pcscd (pid $pid) stopped"
