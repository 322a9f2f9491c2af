#!/usr/bin/env bash
# Stops the private pcscd that scripts/pcscd-start.sh started, by its own PID file; any other pcscd is left alone.
# Usage: scripts/pcscd-stop.sh [STATE_DIR]   (default: $KALVO_PCSCD_DIR, else build/pcscd)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
kalvo_pcscd_stop "$(kalvo_pcscd_state "${1:-}")"
