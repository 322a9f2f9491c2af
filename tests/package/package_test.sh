#!/usr/bin/env bash
# Builds the Debian package from a built tree, unpacks it into a temporary root and checks what a user gets:
# the layout, the launchers, the desktop entries, the AppStream metainfo, lintian, and that the unpacked Kalvo and
# Mirtan open their windows under Xvfb and close cleanly when asked to, as from a window's close button.
# Usage: tests/package/package_test.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:?usage: package_test.sh BUILD_DIR}" && pwd)"

source "$here/../../scripts/lib.sh"
kalvo_work_dir
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

echo "== cpack"
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }
deb="$(ls "$work"/out/kalvo_*.deb)"
echo "package: $(basename "$deb")"

echo "== control"
control="$(dpkg-deb -f "$deb")"
echo "$control" | grep -E '^(Package|Version|Architecture|Depends|Recommends):'
grep -q '^Recommends:.*\bpcscd\b' <<<"$control" || fail "pcscd is not recommended"
grep -q '^Depends:.*libqt6widgets6' <<<"$control" || fail "the Qt dependency was not resolved from the libraries"
grep -q '^Depends:.*libnss3' <<<"$control" || fail "the NSS dependency was not resolved from the libraries"
grep -q '^Depends:.*\bqt6-translations-l10n\b' <<<"$control" || fail "Qt's Slovenian texts are not a dependency"

echo "== layout"
root="$work/root"
dpkg-deb -x "$deb" "$root"
for f in usr/lib/kalvo/Kalvo usr/lib/kalvo/Mirtan usr/bin/kalvo-cli usr/lib/kalvo/kalvo-cli-full; do
  [[ -f "$root/$f" && -x "$root/$f" ]] || fail "$f is missing or not executable"
done
[[ -s "$root/usr/lib/kalvo/Kalvo.pdf" ]] || fail "the manual is not next to the program"
for pair in kalvo:Kalvo mirtan:Mirtan; do
  link="usr/bin/${pair%%:*}"
  [[ -L "$root/$link" && "$(readlink "$root/$link")" == "../lib/kalvo/${pair#*:}" ]] ||
    fail "$link is not a relative link to ../lib/kalvo/${pair#*:}"
done
for f in usr/share/applications/org.example.Kalvo.desktop usr/share/applications/org.example.Mirtan.desktop \
  usr/share/metainfo/org.example.Kalvo.metainfo.xml usr/share/icons/hicolor/scalable/apps/org.example.Kalvo.svg \
  usr/share/icons/hicolor/48x48/apps/org.example.Kalvo.png usr/share/doc/kalvo/copyright \
  usr/share/doc/kalvo/changelog.gz usr/share/man/man1/kalvo.1.gz; do
  [[ -s "$root/$f" ]] || fail "$f is missing"
done
# The test equipment stays out: the virtual card, the simulated middleware, the fakes.
unwanted="$(find "$root" \( -name '*gclib*' -o -name '*vcard*' -o -name '*fake*' -o -name '*pcsc-wait*' \
  -o -name '*.a' -o -name '*_test*' -o -name '*.sh' \) -print)"
[[ -z "$unwanted" ]] || fail "test equipment in the package: $unwanted"

# kalvo-cli hands certs to kalvo-cli-full, which it finds in ../lib/kalvo from the folder it is in.
certs_help="$("$root/usr/bin/kalvo-cli" certs --help 2>&1)" || fail "kalvo-cli certs --help: $certs_help"
grep -q '^usage: kalvo-cli certs ' <<<"$certs_help" ||
  fail "kalvo-cli certs --help did not reach kalvo-cli-full: $certs_help"

echo "== desktop entries and metainfo"
desktop-file-validate "$root"/usr/share/applications/*.desktop || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.example.Kalvo.metainfo.xml" || fail "appstreamcli validate"

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || fail "lintian reports errors"
cat "$work/lintian.log"

echo "== the unpacked programs start and close"
kalvo_start_xvfb 1280x900
# A throwaway home: Mirtan writes its list and the NSS store there, Kalvo its style setting. No PC/SC service:
# the programs must start without one, and a Kalvo that reached the test run's own pcscd would read the virtual
# cards of the tests running beside this one.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"
export PCSCLITE_CSOCK_NAME="$work/no-pcscd.comm"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

run_and_close() {
  local program="$1" title="$2" log="$work/$(basename "$1").log" window pid status
  (cd "$HOME" && QT_QPA_PLATFORM=xcb exec "$program" >"$log" 2>&1) &
  pid=$!
  pids+=("$pid")
  window="$(timeout 30 xdotool search --sync --onlyvisible --name "$title" | head -n 1)" || true
  if [[ -z "$window" ]]; then
    fail "$program: no window titled \"$title\" came up"; cat "$log" >&2; return
  fi
  echo "$(basename "$program"): window $window: $(xdotool getwindowname "$window")"
  sleep 1 # let the window settle before it is asked to close
  "$here/close_window.py" "$window" || fail "$program: could not ask the window to close"
  status=0
  timeout 20 tail --pid="$pid" -f /dev/null || { fail "$program did not end after its window was closed"; return; }
  wait "$pid" || status=$?
  [[ $status -eq 0 ]] || { fail "$program ended with status $status"; cat "$log" >&2; }
}
run_and_close "$root/usr/bin/kalvo" "^Upravljanje PIN-ov  profesionalne kartice"
run_and_close "$root/usr/bin/mirtan" "^ORVA certifikati - OnLine"

echo "== the reminder from the package's autostart entry and user service"
"$here/../reminder/desktop_session_test.sh" "$root" "$build/packaging" || fail "the reminder's notification"

if ((failures)); then
  echo "package test: $failures failure(s)" >&2
  exit 1
fi
echo "package test: passed"
