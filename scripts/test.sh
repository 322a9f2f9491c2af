#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test (unit, integration, fuzz).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KALVO_BUILD_DIR:-$root/build}"

"$root/scripts/setup.sh" --test-tools
"$root/scripts/fuzz.sh"
cd "$build"
ctest --output-on-failure --timeout 600 -j "$(nproc)"

# The core cross-built for Windows with MinGW-w64, its tests under Wine (build-windows/).
"$root/scripts/windows-test.sh"
