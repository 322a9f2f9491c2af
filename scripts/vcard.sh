#!/usr/bin/env bash
# Inserts the virtual card into a virtual reader of the private pcscd, or removes it, by hand.
# Usage: scripts/vcard.sh insert [PROFILE] [--reader 0|1] [--state FILE]
#        scripts/vcard.sh remove [--reader 0|1]
#        scripts/vcard.sh status
# PROFILE defaults to sim/vcard/profiles/hpc-v6a.json; the state defaults to build/vcard/<profile>.state.json, so a
# card removed and inserted again remembers its PINs and counters. Start pcscd first: scripts/pcscd-start.sh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KALVO_BUILD_DIR:-$root/build}"
vcard="${KALVO_VCARD:-$build/sim/vcard/kalvo-vcard}"
waiter="${KALVO_PCSC_WAIT:-$build/sim/vcard/kalvo-pcsc-wait}"
work="$build/vcard"

command="${1:-}"
[[ $# -gt 0 ]] && shift
profile="$root/sim/vcard/profiles/hpc-v6a.json"
reader=0
state=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --reader) reader="$2"; shift 2 ;;
    --state) state="$2"; shift 2 ;;
    -*) echo "vcard: unknown option $1" >&2; exit 2 ;;
    *) profile="$1"; shift ;;
  esac
done
[[ "$reader" == 0 || "$reader" == 1 ]] || { echo "vcard: --reader is 0 or 1" >&2; exit 2; }
name="Virtual PCD 00 0$reader"
pidfile="$work/reader-$reader.pid"

running() {
  [[ -f "$pidfile" ]] || return 1
  local pid
  pid="$(cat "$pidfile")"
  [[ "$pid" =~ ^[0-9]+$ && "$(cat /proc/"$pid"/comm 2>/dev/null)" == kalvo-vcard ]]
}

case "$command" in
  insert)
    [[ -x "$vcard" ]] || { echo "vcard: $vcard is not built (scripts/setup.sh builds it)" >&2; exit 1; }
    if running; then
      echo "vcard: a card is already in \"$name\" (pid $(cat "$pidfile")); remove it first" >&2
      exit 1
    fi
    mkdir -p "$work"
    [[ -n "$state" ]] || state="$work/$(basename "$profile" .json).state.json"
    log="$work/reader-$reader.log"
    setsid "$vcard" --profile "$profile" --state "$state" --reader "$reader" --log "$log" \
      </dev/null >>"$work/reader-$reader.err" 2>&1 &
    echo $! >"$pidfile"
    if [[ -x "$waiter" ]] && ! "$waiter" --card present --reader "$name" --timeout 10; then
      echo "vcard: the card did not appear:" >&2
      tail -5 "$work/reader-$reader.err" >&2
      kill "$(cat "$pidfile")" 2>/dev/null || true
      rm -f "$pidfile"
      exit 1
    fi
    echo "vcard: $(basename "$profile") inserted into \"$name\" (pid $(cat "$pidfile"), state $state, log $log)"
    ;;
  remove)
    if ! running; then
      echo "vcard: no card of ours in \"$name\""
      rm -f "$pidfile"
      exit 0
    fi
    kill -TERM "$(cat "$pidfile")"
    rm -f "$pidfile"
    [[ -x "$waiter" ]] && "$waiter" --card absent --reader "$name" --timeout 10
    echo "vcard: card removed from \"$name\""
    ;;
  status)
    for r in 0 1; do
      reader=$r pidfile="$work/reader-$r.pid"
      if running; then echo "Virtual PCD 00 0$r: card (pid $(cat "$pidfile"))"; else echo "Virtual PCD 00 0$r: empty"; fi
    done
    ;;
  *)
    sed -n '2,8p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
