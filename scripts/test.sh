#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test (unit, integration, fuzz, the sanitizer builds).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
root="$kalvo_root"

"$root/scripts/setup.sh" --test-tools
"$root/scripts/fuzz.sh"
cd "$(kalvo_build_dir)"
ctest --output-on-failure --timeout 600 -j "$(nproc)"

# Everything built again with AddressSanitizer and UndefinedBehaviorSanitizer, with GCC and with clang, and the
# tests that need no pcscd run under them (build-asan-gcc/, build-asan-clang/; on 2 cores about 8.5 and 4.5
# minutes, docs/testing.md).
"$root/scripts/sanitize.sh"

# The core cross-built for Windows with MinGW-w64, its tests under Wine (build-windows/).
"$root/scripts/windows-test.sh"
