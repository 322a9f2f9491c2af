#!/usr/bin/env bash
# Kalvo and Mirtan started where there is no display: no DISPLAY or WAYLAND_DISPLAY and no platform chosen,
# then a DISPLAY that names no server. Each says so in one Slovenian line on standard error and ends with
# status 1, instead of Qt's English lines and an abort with a core dump (status 134); Mirtan --batch needs
# no display at all.
# Usage: no_display_test.sh KALVO MIRTAN
set -uo pipefail
kalvo="$1"
mirtan="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# A display number no server uses: a free one above the ones X servers take here.
dead_display=":$((RANDOM % 1000 + 5000))"
while [[ -e "/tmp/.X11-unix/X${dead_display#:}" ]]; do dead_display=":$((${dead_display#:} + 1))"; done

expect_no_display() {
  local name="$1" line="$2" display="$3"
  shift 3
  local status=0
  if [[ -n "$display" ]]; then
    env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$display" HOME="$work" "$@" >"$work/out" 2>"$work/err" \
      </dev/null || status=$?
  else
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$work" "$@" >"$work/out" 2>"$work/err" \
      </dev/null || status=$?
  fi
  local err
  err="$(cat "$work/err")"
  if [[ "$status" != 1 || "$err" != "$line" || -s "$work/out" ]]; then
    echo "FAIL $name (display '${display}'): status $status, standard error:"
    sed 's/^/  | /' "$work/err"
    failures=$((failures + 1))
  else
    echo "ok   $name (display '${display}')"
  fi
}

kalvo_line="Kalvo ne more odpreti okna, ker ni grafičnega zaslona (X11 ali Wayland); zaženite ga v namiznem okolju."
mirtan_line="Mirtan ne more odpreti okna, ker ni grafičnega zaslona (X11 ali Wayland); brez zaslona ga zaženite z možnostjo --batch."
for display in "" "$dead_display"; do
  expect_no_display Kalvo "$kalvo_line" "$display" "$kalvo"
  expect_no_display Mirtan "$mirtan_line" "$display" "$mirtan"
done

# The batch run's help needs no display.
if env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM HOME="$work" "$mirtan" --batch --help >"$work/out" 2>&1; then
  echo "ok   Mirtan --batch --help"
else
  echo "FAIL Mirtan --batch --help:"
  sed 's/^/  | /' "$work/out"
  failures=$((failures + 1))
fi

passed=$((5 - failures))
echo "$passed passed, $failures failed"
((failures == 0))
