#!/usr/bin/env bash
# kalvo-cli's front on Linux, as built: what its dynamic section names, and how it hands a command to kalvo-cli-full
# (beside it, in ../lib/kalvo as installed, or missing). No card and no PC/SC service are needed: every case ends
# before one is looked for.
# Usage: tests/cli/front_test.sh libraries FRONT [static-runtime] | tests/cli/front_test.sh hand-over FRONT FULL
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The libraries of the X.509 reader and the trust stores: each mapped and relocated in every run of a program that
# names it, though readers, status and watch use none.
libraries() {
  local front="$1" runtime="${2:-}" needed
  needed="$(readelf -d "$front" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
  echo "$front needs:" $needed
  # The parse itself is checked on what every program needs, so that an empty answer cannot pass.
  grep -qx 'libc.so.6' <<<"$needed" || fail "no libc.so.6 among the NEEDED entries: readelf's answer was not read"
  local unwanted
  unwanted="$(grep -E '^lib(crypto|ssl|nss3|nssutil3|smime3|ssl3|nspr4|plc4|plds4)\.so' <<<"$needed" || true)"
  [[ -z "$unwanted" ]] || fail "the front names" $unwanted
  # With its C++ runtime linked in (KALVO_CLI_FRONT_STATIC_RUNTIME, passed as the third argument).
  if [[ "$runtime" == static-runtime ]]; then
    unwanted="$(grep -E '^lib(stdc\+\+|gcc_s)\.so' <<<"$needed" || true)"
    [[ -z "$unwanted" ]] || fail "the front, built with its runtime linked in, names" $unwanted
  fi
}

# Runs "$@" from the folder $dir; sets status, out and err.
run() {
  status=0
  out="$("$@" 2>"$work/err")" || status=$?
  err="$(cat "$work/err")"
}

# One case: its name, the arguments, the exit status and patterns that standard output and standard error must
# match (an empty pattern: must be empty).
expect() {
  local name="$1" want_status="$2" want_out="$3" want_err="$4"
  shift 4
  run "$@"
  local said="status $status, stdout \"${out:0:200}\", stderr \"${err:0:300}\""
  [[ "$status" == "$want_status" ]] || fail "$name: want status $want_status; $said"
  if [[ -z "$want_out" ]]; then [[ -z "$out" ]] || fail "$name: want nothing on stdout; $said"
  else grep -qE -- "$want_out" <<<"$out" || fail "$name: stdout does not match /$want_out/; $said"; fi
  if [[ -z "$want_err" ]]; then [[ -z "$err" ]] || fail "$name: want nothing on stderr; $said"
  else grep -qE -- "$want_err" <<<"$err" || fail "$name: stderr does not match /$want_err/; $said"; fi
  [[ "$(printf '%s' "$err" | grep -c '')" -le 1 || "$want_status" != 127 ]] ||
    fail "$name: more than one line on stderr; $said"
  echo "ok: $name"
}

hand_over() {
  local front="$1" full="$2"
  kalvo_work_dir
  # The build tree: the two side by side. What the front hands on is answered by kalvo-cli-full, with the same
  # arguments and status.
  local built="$work/built" installed="$work/usr" alone="$work/alone" unrunnable="$work/unrunnable"
  mkdir -p "$built" "$installed/bin" "$installed/lib/kalvo" "$alone" "$unrunnable"
  cp "$front" "$built/kalvo-cli"
  cp "$full" "$built/kalvo-cli-full"
  cp "$front" "$installed/bin/kalvo-cli"
  cp "$full" "$installed/lib/kalvo/kalvo-cli-full"
  cp "$front" "$alone/kalvo-cli"
  cp "$front" "$unrunnable/kalvo-cli"
  cp "$full" "$unrunnable/kalvo-cli-full"
  chmod a-x "$unrunnable/kalvo-cli-full"

  local certs_help
  certs_help="$("$full" certs --help)"
  expect "built: certs --help from kalvo-cli-full" 0 "^usage: kalvo-cli certs " "" "$built/kalvo-cli" certs --help
  [[ "$out" == "$certs_help" ]] || fail "built: certs --help differs from kalvo-cli-full's own"
  expect "built: the list of commands" 0 "^  diagnose " "" "$built/kalvo-cli" --help
  expect "built: no command" 2 "" "^usage: kalvo-cli COMMAND" "$built/kalvo-cli"
  expect "built: an unknown command" 2 "" 'unknown command "nosuch"' "$built/kalvo-cli" nosuch
  expect "installed: certs --help through ../lib/kalvo" 0 "^usage: kalvo-cli certs " "" \
    "$installed/bin/kalvo-cli" certs --help
  expect "installed: the list of commands" 0 "^  certs " "" "$installed/bin/kalvo-cli" help
  # PATH is never searched, even when it names a kalvo-cli-full.
  PATH="$built:$PATH" expect "alone: certs, with one on PATH" 127 "" \
    "^kalvo-cli: cannot start kalvo-cli-full: $alone/kalvo-cli-full: No such file or directory; $work/lib/kalvo/kalvo-cli-full: No such file or directory\$" \
    "$alone/kalvo-cli" certs
  expect "alone: --help" 127 "" "^kalvo-cli: cannot start kalvo-cli-full: $alone/kalvo-cli-full: No such file" \
    "$alone/kalvo-cli" --help
  expect "alone: the front's own command" 0 "^usage: kalvo-cli status " "" "$alone/kalvo-cli" status --help
  expect "not executable: named, the next place not tried" 127 "" \
    "^kalvo-cli: cannot start kalvo-cli-full: $unrunnable/kalvo-cli-full: Permission denied\$" \
    "$unrunnable/kalvo-cli" diagnose
}

case "${1:-}" in
libraries) libraries "${2:?the front}" "${3:-}" ;;
hand-over) hand_over "${2:?the front}" "${3:?kalvo-cli-full}" ;;
*) echo "usage: $0 libraries FRONT [static-runtime] | hand-over FRONT FULL" >&2; exit 2 ;;
esac
if ((failures)); then
  echo "front test: $failures failure(s)" >&2
  exit 1
fi
