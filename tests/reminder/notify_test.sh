#!/usr/bin/env bash
# kalvo-reminder against a notification service of the test's own on a private session bus: the Notify call
# and its Slovenian text, the click that starts Kalvo (a stand-in beside the program), no second notification on
# the same day, one again after four days, none once the card read last has no expiring certificate, and an
# exit status of 1 without writing anything when no service takes the notification.
# Usage: notify_test.sh KALVO_REMINDER
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
reminder="$1"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
kalvo_work_dir
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The program in a folder of its own, with a Kalvo beside it that only says it was started.
mkdir -p "$work/program" "$work/config/ORVA/Kalvo"
cp "$reminder" "$work/program/kalvo-reminder"
printf '#!/bin/sh\ntouch "%s/kalvo-started"\n' "$work" >"$work/program/Kalvo"
chmod +x "$work/program/Kalvo"
export XDG_CONFIG_HOME="$work/config" HOME="$work"
unset DISPLAY WAYLAND_DISPLAY
kept="$work/config/ORVA/Kalvo/reminder.json"

dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus-address" 2>"$work/bus.log" &
pids+=($!)
for _ in $(seq 100); do [[ -s "$work/bus-address" ]] && break; sleep 0.05; done
DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/bus-address")"
export DBUS_SESSION_BUS_ADDRESS
[[ -n "$DBUS_SESSION_BUS_ADDRESS" ]] || { echo "no private session bus" >&2; exit 1; }

start_service() { # CAPABILITY...
  /usr/bin/python3 "$here/fake_notifications.py" "$work/notify.log" "$work/mode" "$@" &
  service_pid=$!
  pids+=($service_pid)
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null | grep -q true && return 0
    sleep 0.05
  done
  echo "the fake notification service did not start" >&2
  exit 1
}
notify_count() { [[ -f "$work/notify.log" ]] && wc -l <"$work/notify.log" || echo 0; }
day() { date -d "$1" +%Y-%m-%dT%H:%M:%S; }
kept_card() { # NOT_AFTER [LAST_NOTIFIED]
  local last=""
  [[ -n "${2:-}" ]] && last=", \"lastNotified\": \"$2\""
  cat >"$kept" <<JSON
{"format": 1, "card": {"serialNumber": "8038600000012345", "certificates": [
  {"token": "HPC-Entry", "commonName": "Ana Novak", "notAfter": "$(day "+400 days")"},
  {"token": "HPC-Qualified", "commonName": "Ana Novak (kvalificirano)", "notAfter": "$1"}]}$last}
JSON
}
run_reminder() {
  status=0
  timeout 30 "$work/program/kalvo-reminder" >"$work/out" 2>"$work/err" </dev/null || status=$?
}

start_service actions body
expiry="$(day "+10 days 12:00")"
shown_date="$(date -d "+10 days" +%d.%m.%Y)"

# 1. Due: one Notify with the texts, and the click starts Kalvo.
kept_card "$expiry"
echo click >"$work/mode"
run_reminder
[[ $status == 0 ]] || fail "first run: status $status: $(cat "$work/err")"
[[ "$(notify_count)" == 1 ]] || fail "first run: $(notify_count) Notify calls, not 1"
/usr/bin/python3 - "$work/notify.log" "$shown_date" <<'PY' || fail "the Notify call"
import json, sys
call = json.loads(open(sys.argv[1], encoding="utf-8").readline())
expected_line = "Potrdilo HPC-Qualified (Ana Novak (kvalificirano)) poteče %s." % sys.argv[2]
problems = []
if call["app_name"] != "Kalvo": problems.append("app_name %r" % call["app_name"])
if call["summary"] != "Potrdilo na kartici kmalu poteče": problems.append("summary %r" % call["summary"])
if expected_line not in call["body"].split("\n"): problems.append("body lacks %r: %r" % (expected_line, call["body"]))
if "Naročite novo kartico pri izdajatelju." not in call["body"]: problems.append("body lacks what to do")
if "HPC-Entry" in call["body"]: problems.append("the certificate that does not expire is named")
if call["actions"][:1] != ["default"]: problems.append("actions %r" % call["actions"])
if call["hints"].get("desktop-entry") != "org.example.Kalvo": problems.append("hints %r" % call["hints"])
for p in problems: print(p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY
for _ in $(seq 50); do [[ -e "$work/kalvo-started" ]] && break; sleep 0.1; done
[[ -e "$work/kalvo-started" ]] || fail "the click did not start Kalvo"
grep -q "\"lastNotified\": \"$(date +%Y-%m-%d)T" "$kept" || fail "the kept file does not say when it notified: $(cat "$kept")"
[[ "$(stat -c %a "$kept")" == 600 ]] || fail "the kept file is $(stat -c %a "$kept"), not 600"

# 2. The same day again (the next login): nothing.
rm -f "$work/kalvo-started"
run_reminder
[[ $status == 0 && "$(notify_count)" == 1 ]] || fail "second run the same day: status $status, $(notify_count) calls"

# 3. Four days after the last one: again; closed by the user, Kalvo is not started.
kept_card "$expiry" "$(day "-4 days")"
echo close >"$work/mode"
run_reminder
[[ $status == 0 && "$(notify_count)" == 2 ]] || fail "four days later: status $status, $(notify_count) calls"
[[ ! -e "$work/kalvo-started" ]] || fail "a closed notification started Kalvo"

# 4. The card read since has no expiring certificate: nothing, however long ago the last one was.
kept_card "$(day "+700 days")" "$(day "-40 days")"
run_reminder
[[ $status == 0 && "$(notify_count)" == 2 ]] || fail "card renewed: status $status, $(notify_count) calls"

# 5. Turned off in the settings: nothing.
kept_card "$expiry"
printf '[General]\nReminderEnabled=0\n' >"$work/config/ORVA/Kalvo.conf"
run_reminder
[[ $status == 0 && "$(notify_count)" == 2 ]] || fail "turned off: status $status, $(notify_count) calls"
rm "$work/config/ORVA/Kalvo.conf"

# 6. A service without actions: the notification, and no wait for a click that cannot come.
kill "$service_pid"
wait "$service_pid" 2>/dev/null
start_service body
kept_card "$expiry"
echo none >"$work/mode"
started=$SECONDS
run_reminder
[[ $status == 0 && "$(notify_count)" == 3 ]] || fail "no actions: status $status, $(notify_count) calls"
((SECONDS - started < 10)) || fail "no actions: the reminder waited $((SECONDS - started)) s for a click"

# 7. No notification service: status 1, a line saying why, and the next run tries again.
kill "$service_pid"
wait "$service_pid" 2>/dev/null
kept_card "$expiry"
before="$(cat "$kept")"
run_reminder
[[ $status == 1 ]] || fail "no service: status $status"
grep -q "^kalvo-reminder: " "$work/err" || fail "no service: no line on standard error"
[[ "$(cat "$kept")" == "$before" ]] || fail "no service: the kept file was changed"

((failures == 0)) && echo "notify_test: all checks passed"
exit $((failures > 0))
