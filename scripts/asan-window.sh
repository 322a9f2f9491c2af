#!/usr/bin/env bash
# Builds the window's tests over the fakes and the call worker's test with AddressSanitizer, in a build folder of
# their own (build-asan, or $KALVO_ASAN_BUILD_DIR), and runs them. What they close, stop and give up under a
# running handler (a box of the report open, a card call that does not return, Mirtan running) would show up
# there as a use after free or a leak: the card monitor freed while its handler runs, the event queue written
# after its manager was freed.
# Usage: scripts/asan-window.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build="${KALVO_ASAN_BUILD_DIR:-$kalvo_root/build-asan}"
flags="-fsanitize=address -fno-omit-frame-pointer"

kalvo_configure_if_missing "$build" "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_C_FLAGS=$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=address \
  -DCMAKE_MODULE_LINKER_FLAGS=-fsanitize=address >/dev/null
# One build at a time on this machine, whichever folder it builds.
flock /tmp/kalvo-build.lock cmake --build "$build" -j "$(nproc)" \
  --target main_window_fakes_test card_call_test kalvo_fake_pkcs11 mirtan_stand_in

export QT_QPA_PLATFORM=offscreen
# The graveyard of abandoned card calls is reachable until the end, so it is no leak.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
for test in card_call_test main_window_fakes_test; do
  echo "$kalvo_me: $test"
  "$build/tests/app/$test" || { echo "$kalvo_me: $test failed under AddressSanitizer" >&2; exit 1; }
done
