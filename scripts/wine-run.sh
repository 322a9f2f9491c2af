#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, in a throwaway prefix inside the build folder and
# without Wine's own messages, so that test output is the program's alone. Exit status: the program's.
# The prefix is BUILD/wineprefix, BUILD being the build folder above the program; KALVO_WINEPREFIX overrides it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
exe="$1"
shift
kalvo_wine_env "$(kalvo_wine_prefix_for "$exe")"
kalvo_wine_prefix_init
exec "$kalvo_wine" "$exe" "$@"
