#!/usr/bin/env bash
# Runs a Qt Test program of the Windows cross build under Wine (scripts/wine-run.sh) and shows its report. Such a
# program writes nothing to a standard output that is no console (Qt Test on Windows), so the report goes to a
# file, which is printed when the program has ended. Exit status: the program's.
# Usage: wine-qtest.sh PROGRAM.exe [ARG...]
set -uo pipefail
report="$(mktemp --suffix=.txt)"
trap 'rm -f "$report"' EXIT
"$(dirname "${BASH_SOURCE[0]}")/wine-run.sh" "$@" -o "$report,txt"
status=$?
cat "$report"
exit "$status"
