#!/usr/bin/env bash
# The reminder as the Debian package starts it, in a desktop session of its own: Xvfb, a private session bus
# and dunst as the notification service. The autostart entry's Exec and the systemd user service's ExecStart
# (pointed into the unpacked package) each run once against a kept card whose certificate ends in 10 days;
# dunst must hold one Slovenian notification naming the certificate and the day, and the screen is captured
# (reminder-notification.png beside OUT_DIR) to show what was seen.
# Usage: desktop_session_test.sh ROOT [OUT_DIR]   (ROOT: the unpacked package)
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
root="$(cd "${1:?usage: desktop_session_test.sh ROOT [OUT_DIR]}" && pwd)"
out="${2:-}"
kalvo_work_dir
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

autostart="$root/etc/xdg/autostart/org.example.Kalvo.Reminder.desktop"
service="$root/usr/lib/systemd/user/kalvo-reminder.service"
timer="$root/usr/lib/systemd/user/kalvo-reminder.timer"
for f in "$autostart" "$service" "$timer"; do [[ -s "$f" ]] || fail "${f#"$root"} is missing"; done
[[ "$(readlink "$root/usr/lib/systemd/user/timers.target.wants/kalvo-reminder.timer")" == ../kalvo-reminder.timer ]] ||
  fail "the timer is not enabled for every user (timers.target.wants)"
desktop-file-validate "$autostart" || fail "desktop-file-validate ${autostart#"$root"}"
grep -q '^OnUnitActiveSec=1d$' "$timer" || fail "the timer does not run once a day"

# The commands the entries run, pointed into the unpacked package.
exec_autostart="$(sed -n 's/^Exec=//p' "$autostart")"
exec_service="$(sed -n 's/^ExecStart=//p' "$service")"
[[ "$exec_autostart" == /usr/lib/kalvo/kalvo-reminder && "$exec_service" == /usr/lib/kalvo/kalvo-reminder ]] ||
  fail "the entries run \"$exec_autostart\" and \"$exec_service\", not /usr/lib/kalvo/kalvo-reminder"

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_CONFIG_HOME/ORVA/Kalvo" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/dunst" && chmod 700 "$XDG_RUNTIME_DIR"
if command -v systemd-analyze >/dev/null; then
  # Unpacked, the program and the manual page are not where the units name them; without a user manager
  # nothing can be verified.
  systemd-analyze verify --user "$service" "$timer" >"$work/verify.log" 2>&1
  if ! grep -q "Failed to initialize manager" "$work/verify.log"; then
    problems="$(grep -v -e "is not executable: No such file" -e "Command 'man " "$work/verify.log")"
    [[ -z "$problems" ]] || fail "systemd-analyze verify: $problems"
  fi
fi
kalvo_start_xvfb 800x600
dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus-address" 2>"$work/bus.log" &
pids+=($!)
for _ in $(seq 100); do [[ -s "$work/bus-address" ]] && break; sleep 0.05; done
DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/bus-address")"
export DBUS_SESSION_BUS_ADDRESS
# Notifications stay until closed, so that the capture shows them.
printf '[global]\nfont = DejaVu Sans 10\nwidth = 500\norigin = top-right\noffset = 10x10\nstack_duplicates = false\n[urgency_normal]\ntimeout = 0\n' \
  >"$XDG_CONFIG_HOME/dunst/dunstrc"
dunst -config "$XDG_CONFIG_HOME/dunst/dunstrc" >"$work/dunst.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null | grep -q true && break
  sleep 0.1
done

expiry="$(date -d "+10 days" +%Y-%m-%dT12:00:00)"
shown="$(date -d "+10 days" +%d.%m.%Y)"
kept() {
  cat >"$XDG_CONFIG_HOME/ORVA/Kalvo/reminder.json" <<JSON
{"format": 1, "card": {"serialNumber": "8038600000012345", "certificates": [
  {"token": "HPC-Qualified", "commonName": "Ana Novak (kvalificirano)", "notAfter": "$expiry"}]}}
JSON
}
# No click comes: the reminder would wait for one; it is ended once the notification is there.
run_entry() {
  local name="$1" command="$2" pid
  kept
  "$root$command" >"$work/$name.out" 2>"$work/$name.err" </dev/null &
  pid=$!
  pids+=($pid)
  for _ in $(seq 100); do
    grep -q '"lastNotified"' "$XDG_CONFIG_HOME/ORVA/Kalvo/reminder.json" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '"lastNotified"' "$XDG_CONFIG_HOME/ORVA/Kalvo/reminder.json" ||
    fail "$name: no notification was shown: $(cat "$work/$name.err")"
  sleep 0.5
}
run_entry autostart "$exec_autostart"
run_entry service "$exec_service"

if [[ -n "$out" ]]; then
  mkdir -p "$out"
  import -window root "$out/reminder-notification.png" 2>/dev/null && echo "captured $out/reminder-notification.png"
fi
# Closed, they go to dunst's history, which can be asked.
dunstctl close-all
sleep 0.3
history="$(dunstctl history 2>/dev/null)"
count="$(grep -o '"Potrdilo na kartici kmalu poteče"' <<<"$history" | wc -l)"
[[ "$count" == 2 ]] || fail "dunst holds $count notifications of the reminder, not 2: $history"
grep -q "Potrdilo HPC-Qualified (Ana Novak (kvalificirano)) poteče $shown." <<<"$history" ||
  fail "the notification does not name the certificate and its day ($shown)"
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done

((failures == 0)) && echo "desktop_session_test: the reminder's notification came from both entries ($shown)"
exit $((failures > 0))
