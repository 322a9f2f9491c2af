#!/usr/bin/env bash
# The Windows setup's registration of the reminder, under Wine as far as Wine goes: installed silently, the
# value "Kalvo opomnik" under HKLM's Run key names kalvo-reminder.exe in the setup's folder; that command, run as
# Windows runs it at logon, shows its balloon for a kept certificate ending in 5 days and writes when it
# notified; a second run the same day shows nothing; the uninstaller removes the value.
# Usage: wine_setup_test.sh SETUP_EXE
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
setup="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
kalvo_work_dir
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

kalvo_start_xvfb 800x600
display="$DISPLAY"
# A prefix of this test's own: the setup writes into HKLM and Program Files.
kalvo_wine_env "$work/wineprefix"
kalvo_wine_prefix_init
wine() { timeout 120 "$kalvo_wine" "$@" 2>/dev/null | tr -d '\r'; }
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'

wine "$setup" /S '/D=C:\KalvoOpomnik' >/dev/null
command="$(wine reg query "$run_key" /v "Kalvo opomnik" | sed -n 's/^ *Kalvo opomnik *REG_SZ *//p')"
[[ "$command" == '"C:\KalvoOpomnik\kalvo-reminder.exe"' ]] || fail "the Run value is \"$command\""
program="${command//\"/}"

appdata="$(wine cmd /c echo %APPDATA%)"
kept="$(wine winepath -u "$appdata")/ORVA/Kalvo/reminder.json"
mkdir -p "$(dirname "$kept")"
cat >"$kept" <<JSON
{"format": 1, "card": {"serialNumber": "1", "certificates": [
  {"token": "HPC-Entry", "commonName": "Ana Novak", "notAfter": "$(date -d "+5 days" +%Y-%m-%dT12:00:00)"}]}}
JSON

# The reminder waits a while for a click on its balloon: it is ended once it has written when it notified.
run_reminder() {
  DISPLAY="$display" timeout 60 "$kalvo_wine" "$program" >/dev/null 2>&1 &
  local pid=$!
  pids+=($pid)
  for _ in $(seq 150); do
    grep -q '"lastNotified"' "$kept" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if [[ -n "${1:-}" ]]; then
    sleep 2
    DISPLAY="$display" import -window root "$1" 2>/dev/null && echo "captured $1"
  fi
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}
run_reminder "$work/balloon.png"
grep -q "\"lastNotified\": \"$(date +%Y-%m-%d)T" "$kept" || fail "no balloon was shown: $(cat "$kept")"
first="$(cat "$kept")"
run_reminder
[[ "$(cat "$kept")" == "$first" ]] || fail "a second run the same day notified again"

wine 'C:\KalvoOpomnik\Odstrani.exe' /S >/dev/null
sleep 2
left="$(wine reg query "$run_key" /v "Kalvo opomnik")"
[[ "$left" != *"kalvo-reminder.exe"* ]] || fail "the uninstaller left the Run value: $left"

((failures == 0)) && echo "wine_setup_test: registered at logon, notified once, removed again"
exit $((failures > 0))
