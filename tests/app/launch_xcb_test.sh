#!/usr/bin/env bash
# Runs launch_xcb_test on the xcb platform in a private Xvfb (no window manager: the test sends the window
# manager's close itself). Usage: launch_xcb_test.sh TEST_PROGRAM [ARG...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
program="$(realpath "$1")"
shift
kalvo_work_dir
kalvo_start_xvfb 800x600
status=0
QT_QPA_PLATFORM=xcb "$program" "$@" || status=$?
exit "$status"
