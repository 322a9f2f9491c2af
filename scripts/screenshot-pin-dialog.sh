#!/usr/bin/env bash
# Captures the PIN entry dialog for action 7 ("Aktiviraj SPIN") in a real X window under Xvfb with twm.
# Usage: scripts/screenshot-pin-dialog.sh [OUT.png]   (default docs/images/pin-dialog-action7.png)
# Needs Xvfb, twm and ImageMagick (scripts/packages-test.txt; scripts/setup.sh --test-tools --no-build).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build="$(kalvo_build_dir)"
out="$(realpath -m "${1:-$kalvo_root/docs/images/pin-dialog-action7.png}")"

# SHOW_PIN_DIALOG names an already built helper (the CTest run of this script passes it).
helper="${SHOW_PIN_DIALOG:-}"
if [[ -z "$helper" ]]; then
  kalvo_configure_if_missing "$build"
  cmake --build "$build" --target show_pin_dialog
  helper="$build/tests/app/show_pin_dialog"
fi

kalvo_work_dir
kalvo_start_xvfb 480x320
kalvo_start_twm 480x320

# Digits for the picture, which shows them as dots, as long as the action asks for (a TPIN of 8, a new SPIN of
# 6); no card is involved.
QT_QPA_PLATFORM=xcb "$helper" 7 12345678 123456 --ready "$work/frame" 2>"$work/helper.log" &
pids+=($!)
kalvo_capture_ready "$out" "$work/frame" "$work/helper.log" "the dialog"
