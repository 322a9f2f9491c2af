#!/usr/bin/env bash
# Sets up the machine, builds, and runs Kalvo (on the virtual card when no reader is attached).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
echo "run: built in $root/build"
