#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (KALVO_SANITIZE=address,undefined),
# with GCC and with clang, each in a build folder of its own, and runs the tests that need no pcscd, virtual
# card or SoftHSM2 token (every test but the integration label; the style, package and manual checks and the
# screenshots under Xvfb, which test no code of ours under the sanitizers, are left out too).
# Usage: scripts/sanitize.sh [gcc] [clang]      (both when none is named)
#   KALVO_SANITIZE_BUILD_DIR  the folders' common beginning (default build-asan: build-asan-gcc, build-asan-clang)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
prefix="${KALVO_SANITIZE_BUILD_DIR:-$kalvo_root/build-asan}"
compilers=("$@")
((${#compilers[@]})) || compilers=(gcc clang)

# A report ends the test with a failure; leaks are reported at exit.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$kalvo_root/scripts/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

for compiler in "${compilers[@]}"; do
  case "$compiler" in
  gcc) cc=gcc cxx=g++ ;;
  clang) cc=clang cxx=clang++ ;;
  *) echo "sanitize: unknown compiler $compiler (gcc or clang)" >&2; exit 2 ;;
  esac
  build="$prefix-$compiler"
  start=$SECONDS
  CC=$cc CXX=$cxx kalvo_configure_if_missing "$build" -DKALVO_SANITIZE=address,undefined >/dev/null
  cmake --build "$build" -j "$(nproc)"
  built=$SECONDS
  echo "sanitize: $compiler: built in $((built - start)) s"
  (cd "$build" && ctest --output-on-failure --timeout 600 -j "$(nproc)" -LE 'integration|style|package|manual|xvfb')
  echo "sanitize: $compiler: tests in $((SECONDS - built)) s"
done
