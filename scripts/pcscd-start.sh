#!/usr/bin/env bash
# Starts a private pcscd that drives only the vsmartcard virtual readers, in the background, and waits for both readers.
# Usage: scripts/pcscd-start.sh [STATE_DIR]   (default: $KALVO_PCSCD_DIR, else build/pcscd)
# The state folder receives reader.conf.d/vpcd, pcscd.pid and pcscd.log. Stop with scripts/pcscd-stop.sh STATE_DIR.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
state="${1:-${KALVO_PCSCD_DIR:-${KALVO_BUILD_DIR:-$root/build}/pcscd}}"
timeout="${KALVO_PCSCD_TIMEOUT:-15}"
driver=/usr/lib/pcsc/drivers/serial/libifdvpcd.so
mkdir -p "$state"
state="$(cd "$state" && pwd)"
conf="$state/reader.conf.d"
pidfile="$state/pcscd.pid"
log="$state/pcscd.log"

# A pcscd is ours only when its command line names our own configuration folder.
is_ours() {
  local pid="$1"
  [[ "$pid" =~ ^[0-9]+$ && -r /proc/$pid/cmdline ]] || return 1
  [[ "$(cat /proc/"$pid"/comm 2>/dev/null)" == pcscd ]] || return 1
  tr '\0' '\n' </proc/"$pid"/cmdline | grep -qxF -- "$conf"
}

# The readers are listed by a small PC/SC client of ours when it is built; otherwise the driver's listening
# ports (35963, 35964 = 8C7B, 8C7C) stand in for them, as vpcd opens them while pcscd adds each reader.
find_waiter() {
  local c
  for c in "${KALVO_PCSC_WAIT:-}" "${KALVO_BUILD_DIR:-$root/build}/sim/vcard/kalvo-pcsc-wait"; do
    [[ -n "$c" && -x "$c" ]] && { echo "$c"; return 0; }
  done
  return 1
}

wait_for_readers() {
  local waiter
  if waiter="$(find_waiter)"; then
    "$waiter" --readers 2 --match "Virtual PCD" --timeout "$timeout"
    return
  fi
  local deadline=$((SECONDS + timeout))
  while ((SECONDS < deadline)); do
    if grep -qE '^ *[0-9]+: [0-9A-F]+:8C7B .* 0A ' /proc/net/tcp /proc/net/tcp6 2>/dev/null &&
       grep -qE '^ *[0-9]+: [0-9A-F]+:8C7C .* 0A ' /proc/net/tcp /proc/net/tcp6 2>/dev/null; then
      sleep 0.3
      echo "pcscd-start: the virtual readers listen on ports 35963 and 35964"
      return 0
    fi
    kill -0 "$(cat "$pidfile")" 2>/dev/null || return 1
    sleep 0.1
  done
  echo "pcscd-start: the virtual readers did not appear within ${timeout}s" >&2
  return 1
}

if [[ -f "$pidfile" ]]; then
  pid="$(cat "$pidfile")"
  if is_ours "$pid"; then
    echo "pcscd-start: our pcscd (pid $pid) is already running"
    wait_for_readers
    exit 0
  fi
  rm -f "$pidfile"
fi

others="$(pgrep -x pcscd | tr '\n' ' ' || true)"
if [[ -n "${others// /}" ]]; then
  echo "pcscd-start: another pcscd is already running (pid ${others% }), not started from $state." >&2
  echo "pcscd-start: only one pcscd can run on a machine; stop that one first. Nothing was changed." >&2
  exit 1
fi
pcscd_bin="$(command -v pcscd || echo /usr/sbin/pcscd)"
[[ -x "$pcscd_bin" ]] || { echo "pcscd-start: pcscd is not installed (Debian package pcscd)" >&2; exit 1; }
[[ -f "$driver" ]] || { echo "pcscd-start: $driver is missing (Debian package vsmartcard-vpcd)" >&2; exit 1; }

rm -rf "$conf"
mkdir -p "$conf"
if [[ -f /etc/reader.conf.d/vpcd ]]; then
  cp /etc/reader.conf.d/vpcd "$conf/vpcd"
else
  printf 'FRIENDLYNAME "Virtual PCD"\nDEVICENAME   /dev/null:0x8C7B\nLIBPATH      %s\nCHANNELID    0x8C7B\n' \
    "$driver" >"$conf/vpcd"
fi

# Own session and no inherited descriptors, so that a caller waiting on our output (CTest) is not held open.
setsid "$pcscd_bin" -f -c "$conf" </dev/null >"$log" 2>&1 &
echo $! >"$pidfile"
echo "pcscd-start: pcscd pid $(cat "$pidfile"), configuration $conf, log $log"
if ! wait_for_readers; then
  echo "pcscd-start: pcscd did not list the virtual readers; its log:" >&2
  tail -20 "$log" >&2 || true
  "$root/scripts/pcscd-stop.sh" "$state" >&2 || true
  exit 1
fi
