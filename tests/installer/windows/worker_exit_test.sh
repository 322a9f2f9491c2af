#!/usr/bin/env bash
# Runs mirtan_worker_exit_tests.exe under Wine with the heap's free check on for that program alone (the
# GlobalFlag of its Image File Execution Options: freed memory is filled, so a read of it faults at once), in the
# build folder's prefix. Usage: worker_exit_test.sh TEST_EXE [ARG...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib.sh"
exe="$(realpath "$1")"
shift
kalvo_wine_env "$(kalvo_wine_prefix_for "$exe")"
kalvo_wine_prefix_init
key="HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\$(basename "$exe")"
"$kalvo_wine" reg add "$key" /v GlobalFlag /t REG_DWORD /d 0x20 /f >/dev/null 2>&1
status=0
"$kalvo_wine" "$exe" "$@" || status=$?
"$kalvo_wine" reg delete "$key" /f >/dev/null 2>&1 || true
exit "$status"
