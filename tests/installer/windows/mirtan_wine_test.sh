#!/usr/bin/env bash
# Mirtan.exe under Wine against a local HTTPS list on localhost (Qt's Schannel backend, the prefix's Crypt32
# stores): --batch installs a listed root into the user's "Root" and a listed intermediate into "CA", a second
# run finds both, a service whose certificate no trusted CA issued gives no list; the window, shown under Xvfb,
# runs the same job at its first activation and closes. Usage: mirtan_wine_test.sh MIRTAN_EXE
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib.sh"
mirtan="$(realpath "$1")"
kalvo_work_dir
source "$kalvo_root/tests/windows/wine_test_lib.sh"
kalvo_wine_env "$(kalvo_wine_prefix_for "$mirtan")"
kalvo_wine_prefix_init

has() { grep -qF -- "$2" "$1"; }

wine_test_pki "$work/pki"
tls="$(wine_test_sha1 "$work/pki/tls-ca.pem")"
root="$(wine_test_sha1 "$work/pki/listed-root.pem")"
intermediate="$(wine_test_sha1 "$work/pki/listed-intermediate.pem")"
forget() {
  wine_test_store_remove Root "$tls"
  for store in Root CA; do
    wine_test_store_remove "$store" "$root"
    wine_test_store_remove "$store" "$intermediate"
  done
}
on_cleanup=forget
wine_test_trust "$work/pki/tls-ca.pem"
entries=("$work/pki/listed-root.pem=Kalvo Wine Test Listed Root"
  "$work/pki/listed-intermediate.pem=Kalvo Wine Test Listed Intermediate")
wine_test_list_server "$work" "$work/pki/server.pem" "$work/pki/server.key" "${entries[@]}"

# batch NAME: Mirtan --batch in a folder of its own (its work folder), the output in NAME.out, the status in
# NAME.status. Wine's TLS library writes a line of its own to standard error, which is left out.
batch() {
  mkdir -p "$work/$1"
  local status=0
  (cd "$work/$1" && "$kalvo_wine" "$mirtan" --batch --list-url "$list_url" >"$work/$1.out" 2>"$work/$1.err") ||
    status=$?
  echo "$status" >"$work/$1.status"
  echo "--- Mirtan --batch ($1), exit status $status:"
  cat "$work/$1.out"
}

batch first
check "the first run ends with 0" [ "$(cat "$work/first.status")" = 0 ]
check "the first run installs both CAs" has "$work/first.out" "Povzetek: na novo nameščeni: 2, že nameščeni: 0, zavrnjeni: 0, neuspešni: 0."
check "the self-signed CA is in Root" wine_test_store_holds Root "$root"
check "the intermediate CA is in CA" wine_test_store_holds CA "$intermediate"
if wine_test_store_holds Root "$intermediate"; then fail "the intermediate CA is not in Root"; fi
if wine_test_store_holds CA "$root"; then fail "the root is not in CA"; fi
check "the list is kept in the work folder" test -s "$work/first/ORVACertificates.JSON"

batch again
check "the second run ends with 0" [ "$(cat "$work/again.status")" = 0 ]
check "the second run finds both" has "$work/again.out" "Povzetek: na novo nameščeni: 0, že nameščeni: 2, zavrnjeni: 0, neuspešni: 0."
if has "$work/again.out" "Prenašam..."; then fail "the second run downloads nothing"; fi

# The same list from a service whose certificate a CA issued that nobody trusts.
wine_test_list_server "$work" "$work/pki/other-server.pem" "$work/pki/other-server.key" "${entries[@]}"
batch untrusted
check "an untrusted service gives exit status 2" [ "$(cat "$work/untrusted.status")" = 2 ]
check "and an Izjema line with the cause" has "$work/untrusted.out" "Izjema : "

# The window: the job runs at its first activation. A window needs a Wine whose desktop has an X display, and the
# shared prefix's server was started without one (scripts/windows-test.sh), so the window runs in a new prefix
# with a server of its own, on the trusted service again.
forget
stop_window_wine() { "$kalvo_wineserver" -k 2>/dev/null || true; }
on_cleanup=stop_window_wine
kalvo_start_xvfb 1024x768
kalvo_start_twm
export WINEPREFIX="$work/wineprefix"
kalvo_wine_prefix_init
wine_test_trust "$work/pki/tls-ca.pem"
wine_test_list_server "$work" "$work/pki/server.pem" "$work/pki/server.key" "${entries[@]}"
mkdir -p "$work/window"
(cd "$work/window" && exec "$kalvo_wine" "$mirtan" --list-url "$list_url" >"$work/window.out" 2>&1) &
window_pid=$!
pids+=("$window_pid")
shown=""
for _ in $(seq 150); do
  shown="$(xdotool search --name '^ORVA certifikati - OnLine$' 2>/dev/null | head -1 || true)"
  [[ -n "$shown" ]] && break
  sleep 0.2
done
check "the window \"ORVA certifikati - OnLine\" is shown" test -n "$shown"
if [[ -n "$shown" ]]; then
  xdotool mousemove --window "$shown" 40 40 2>/dev/null || true
fi
for _ in $(seq 100); do
  wine_test_store_holds Root "$root" && wine_test_store_holds CA "$intermediate" && break
  sleep 0.2
done
check "the window's run puts the root in Root" wine_test_store_holds Root "$root"
check "and the intermediate in CA" wine_test_store_holds CA "$intermediate"
# Closed as a user closes it (wine_test_close), again each few seconds should a key have come before the focus.
gone=0
for i in $(seq 100); do
  if ((i % 30 == 1)) && [[ -n "$shown" ]]; then wine_test_close "$shown"; fi
  xdotool search --name '^ORVA certifikati - OnLine$' >/dev/null 2>&1 || { gone=1; break; }
  sleep 0.1
done
check "the window closes" [ "$gone" = 1 ]
# And the process then ends, with status 0. It did not in about a third of the runs while the worker thread's
# end read freed memory (certificate_job.h, docs/windows.md): a hang waits here for ever, so the wait has a bound
# far above the moment the process needs; the prefix's server is stopped on the way out, which ends it.
for i in $(seq 300); do
  kill -0 "$window_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$window_pid" 2>/dev/null; then
  fail "Mirtan.exe ends after its window has closed (still running 30 s later)"
else
  window_status=0
  wait "$window_pid" || window_status=$?
  check "Mirtan.exe ends after its window has closed, with status 0" [ "$window_status" = 0 ]
fi

if ((failures)); then
  echo "mirtan_wine_test: $failures failed"
  exit 1
fi
echo "mirtan_wine_test: every check passed"
