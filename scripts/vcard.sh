#!/usr/bin/env bash
# Inserts the virtual card into a virtual reader of the private pcscd, or removes it, by hand.
# Usage: scripts/vcard.sh insert [PROFILE] [--reader 0|1] [--state FILE]
#        scripts/vcard.sh remove [--reader 0|1]
#        scripts/vcard.sh status
# PROFILE defaults to sim/vcard/profiles/hpc-v6a.json; the state defaults to build/vcard/<profile>.state.json, so a
# card removed and inserted again remembers its PINs and counters. Start pcscd first: scripts/pcscd-start.sh.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
work="$(kalvo_build_dir)/vcard"

command="${1:-}"
[[ $# -gt 0 ]] && shift
profile="$kalvo_root/sim/vcard/profiles/hpc-v6a.json"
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

case "$command" in
  insert)
    if kalvo_vcard_running "$pidfile"; then
      echo "vcard: a card is already in \"$name\" (pid $(cat "$pidfile")); remove it first" >&2
      exit 1
    fi
    [[ -n "$state" ]] || state="$work/$(basename "$profile" .json).state.json"
    log="$work/reader-$reader.log"
    kalvo_vcard_insert "$pidfile" "$reader" "$profile" "$state" "$log" "$work/reader-$reader.err"
    echo "vcard: $(basename "$profile") inserted into \"$name\" (pid $(cat "$pidfile"), state $state, log $log)"
    ;;
  remove)
    if ! kalvo_vcard_running "$pidfile"; then
      echo "vcard: no card of ours in \"$name\""
      rm -f "$pidfile"
      exit 0
    fi
    kalvo_vcard_remove "$pidfile" "$reader"
    echo "vcard: card removed from \"$name\""
    ;;
  status)
    for r in 0 1; do
      if kalvo_vcard_running "$work/reader-$r.pid"; then
        echo "Virtual PCD 00 0$r: card (pid $(cat "$work/reader-$r.pid"))"
      else
        echo "Virtual PCD 00 0$r: empty"
      fi
    done
    ;;
  *)
    sed -n '2,7p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
