#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test (unit, integration, fuzz).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
root="$kalvo_root"

"$root/scripts/setup.sh" --test-tools
"$root/scripts/fuzz.sh"
cd "$(kalvo_build_dir)"
ctest --output-on-failure --timeout 600 -j "$(nproc)"

# The core cross-built for Windows with MinGW-w64, its tests under Wine (build-windows/).
"$root/scripts/windows-test.sh"
