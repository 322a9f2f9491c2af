#!/usr/bin/env bash
# Captures the guidance for a reader's PIN keypad ("Spremeni PIN") in a real X window under Xvfb with twm.
# Usage: scripts/screenshot-keypad-window.sh [OUT.png]   (default docs/images/keypad-window.png)
# Needs Xvfb, twm and ImageMagick (scripts/packages-test.txt; scripts/setup.sh --test-tools --no-build).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build="$(kalvo_build_dir)"
out="$(realpath -m "${1:-$kalvo_root/docs/images/keypad-window.png}")"

# SHOW_KEYPAD_WINDOW names an already built helper (the CTest run of this script passes it).
helper="${SHOW_KEYPAD_WINDOW:-}"
if [[ -z "$helper" ]]; then
  kalvo_configure_if_missing "$build"
  cmake --build "$build" --target show_keypad_window
  helper="$build/tests/app/show_keypad_window"
fi

kalvo_work_dir
kalvo_start_xvfb 560x420
kalvo_start_twm 560x420

QT_QPA_PLATFORM=xcb "$helper" change --ready "$work/frame" 2>"$work/helper.log" &
pids+=($!)
kalvo_capture_ready "$out" "$work/frame" "$work/helper.log" "the window"
