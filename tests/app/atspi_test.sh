#!/usr/bin/env bash
# Kalvo and Mirtan read as a screen reader reads them, over AT-SPI: a private session bus and accessibility bus,
# Xvfb with twm, the real Kalvo on a fresh demo card in the PC/SC service that runs (the CTest run's private
# pcscd), once as the README shows it and once over a store without the demo CA (the issuer notice), the keypad's
# guidance in the helper that shows it (tests/app/show_keypad_window.cpp), and the real
# Mirtan against the demo's list service. tests/app/atspi_read.py does the reading: the start-up boxes' texts (the
# demo card's expiring certificate raises the warning), the start focus, the walk with Tab, the dialogs, every
# control's name and description, Mirtan's window, status line and summary. Everything started here is stopped on
# every way out.
# Usage: tests/app/atspi_test.sh   (KALVO_BUILD_DIR: the build; SHOW_KEYPAD_WINDOW: the helper, else the build's;
#        KALVO_ATSPI_TIMEOUT: each wait's limit in whole seconds, 20 by default)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
build="$(kalvo_build_dir)"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
reader="$here/atspi_read.py"
timeout="${KALVO_ATSPI_TIMEOUT:-20}"
python=/usr/bin/python3 # Debian's AT-SPI bindings (gir1.2-atspi-2.0, python3-gi) are for Debian's Python
launcher=/usr/libexec/at-spi-bus-launcher
me=atspi_test
[[ "$timeout" =~ ^[1-9][0-9]*$ ]] || { echo "$me: KALVO_ATSPI_TIMEOUT is whole seconds, not $timeout" >&2; exit 2; }

keypad_helper="${SHOW_KEYPAD_WINDOW:-$build/tests/app/show_keypad_window}"
for program in "$build/bin/Kalvo" "$build/bin/Mirtan" "$keypad_helper"; do
  [[ -x "$program" ]] || { echo "$me: $program is missing; build first" >&2; exit 1; }
done
[[ -x "$launcher" ]] || { echo "$me: $launcher is missing (Debian package at-spi2-core)" >&2; exit 1; }
"$python" -c 'import gi; gi.require_version("Atspi", "2.0"); from gi.repository import Atspi' ||
  { echo "$me: no AT-SPI for $python (Debian packages python3-gi, gir1.2-atspi-2.0)" >&2; exit 1; }
kalvo_pcscd_running || { echo "$me: no pcscd runs; run as CTest's app.atspi (the pcscd fixture)" >&2; exit 1; }

kalvo_work_dir
stop_rest() {
  KALVO_BUILD_DIR="$work" "$kalvo_root/scripts/demo-list.sh" stop >/dev/null 2>&1 || true
  kalvo_vcard_remove "$work/card.pid" 0
}
on_cleanup=stop_rest

export KALVO_BUILD_DIR="$build"
"$kalvo_root/sim/profiles/make-demo-profiles.sh" "$work/profiles" "$(kalvo_issuer_oid_arc "$build")" >/dev/null
demo_ca="$work/profiles/demo-ca.pem"
kalvo_vcard_insert "$work/card.pid" 0 "$work/profiles/hpc-v6.json" "" "" "$work/card.log" ||
  { echo "$me: the demo card was not inserted" >&2; exit 1; }

# A session bus of this test's own: the address comes back on a pipe once the bus listens. No service is
# activated on it; the accessibility bus is started here instead, so that each of its processes is ours.
mkfifo "$work/bus-address"
dbus-daemon --session --nofork --nosyslog --print-address=3 3>"$work/bus-address" 2>"$work/session-bus.log" &
pids+=("$!")
read -r -t "$timeout" DBUS_SESSION_BUS_ADDRESS <"$work/bus-address" ||
  { cat "$work/session-bus.log" >&2; echo "$me: the session bus did not start" >&2; exit 1; }
export DBUS_SESSION_BUS_ADDRESS
unset AT_SPI_BUS_ADDRESS
# The accessibility bus's socket goes there (else into ~/.cache/at-spi, shared with every other run).
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

kalvo_start_xvfb 1100x820
kalvo_start_twm

# The launcher takes org.a11y.Bus on the session bus and starts the accessibility bus; the registry is
# activated on that bus when the first program asks for it.
"$launcher" --launch-immediately 2>"$work/atspi.log" &
pids+=("$!")
deadline=$((SECONDS + timeout))
until dbus-send --session --dest=org.a11y.Bus --print-reply /org/a11y/bus org.a11y.Bus.GetAddress \
  >"$work/a11y-address" 2>/dev/null; do
  ((SECONDS < deadline)) || { cat "$work/atspi.log" >&2; echo "$me: no accessibility bus within ${timeout}s" >&2; exit 1; }
  sleep 0.1
done
echo "$me: accessibility bus $(sed -n 's/^ *string "\(.*\)"$/\1/p' "$work/a11y-address")"

export LD_LIBRARY_PATH="$build/middleware${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
export QT_QPA_PLATFORM=xcb QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0

# Kalvo as the README's window shows it: a throwaway home whose NSS store holds the demo CA, so that no issuer
# notice comes up.
mkdir -p "$work/home/.pki/nssdb"
certutil -N -d "sql:$work/home/.pki/nssdb" --empty-password
certutil -A -d "sql:$work/home/.pki/nssdb" -n "Demo HPC CA" -t "C,," -i "$demo_ca"
# Each program is read even when one before it failed, so that a broken build shows every fault in one run.
failed=()
HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/home/.local/share" \
  "$build/bin/Kalvo" 2>"$work/kalvo.log" &
kalvo_pid=$!
pids+=("$kalvo_pid")
if ! "$python" "$reader" kalvo "$kalvo_pid" "$timeout"; then
  echo "$me: Kalvo's output:" >&2
  cat "$work/kalvo.log" >&2
  failed+=(Kalvo)
fi
kill "$kalvo_pid"
wait "$kalvo_pid" 2>/dev/null || true

# Kalvo again, over a fresh store without the demo CA: the issuer notice.
mkdir -p "$work/home-notice/.pki/nssdb"
certutil -N -d "sql:$work/home-notice/.pki/nssdb" --empty-password
HOME="$work/home-notice" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/home-notice/.local/share" \
  "$build/bin/Kalvo" 2>"$work/kalvo-notice.log" &
kalvo_pid=$!
pids+=("$kalvo_pid")
if ! "$python" "$reader" kalvo-notice "$kalvo_pid" "$timeout"; then
  echo "$me: Kalvo's output:" >&2
  cat "$work/kalvo-notice.log" >&2
  failed+=("Kalvo with the notice")
fi
kill "$kalvo_pid"
wait "$kalvo_pid" 2>/dev/null || true

# The guidance that takes the PIN dialog's place on a reader with a keypad; the helper shows the window Kalvo
# shows, for "Spremeni PIN", without a card.
"$keypad_helper" change --ready "$work/keypad-shown" 2>"$work/keypad.log" &
keypad_pid=$!
pids+=("$keypad_pid")
if ! "$python" "$reader" keypad "$keypad_pid" "$timeout"; then
  echo "$me: the keypad helper's output:" >&2
  cat "$work/keypad.log" >&2
  failed+=("the keypad's guidance")
fi
kill "$keypad_pid"
wait "$keypad_pid" 2>/dev/null || true

# Mirtan against the demo's list service, as a fresh demo user (the service's home in the work folder).
eval "$(KALVO_BUILD_DIR="$work" "$kalvo_root/scripts/demo-list.sh" start "$demo_ca" | grep '^export ')"
mkdir -p "$work/mirtan"
(cd "$work/mirtan" && HOME="$KALVO_DEMO_HOME" XDG_CONFIG_HOME="$work/config" \
  XDG_DATA_HOME="$KALVO_DEMO_HOME/.local/share" MIRTAN_LIST_URL="$MIRTAN_LIST_URL" MIRTAN_EXTRA_CA="$MIRTAN_EXTRA_CA" \
  exec "$build/bin/Mirtan" 2>"$work/mirtan.log") &
mirtan_pid=$!
pids+=("$mirtan_pid")
if ! "$python" "$reader" mirtan "$mirtan_pid" "$timeout"; then
  echo "$me: Mirtan's output:" >&2
  cat "$work/mirtan.log" >&2
  failed+=(Mirtan)
fi
if ((${#failed[@]})); then
  echo "$me: failed: ${failed[*]}" >&2
  exit 1
fi
echo "$me: Kalvo, the keypad's guidance and Mirtan read through AT-SPI"
