#!/usr/bin/env bash
# Starts a private pcscd that drives only the vsmartcard virtual readers, in the background, and waits for both readers.
# Usage: scripts/pcscd-start.sh [STATE_DIR]   (default: $KALVO_PCSCD_DIR, else build/pcscd)
# The state folder receives reader.conf.d/vpcd, pcscd.pid and pcscd.log. Stop with scripts/pcscd-stop.sh STATE_DIR.
# Only one pcscd can run on a machine: when another one runs, this refuses and changes nothing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
kalvo_pcscd_start "$(kalvo_pcscd_state "${1:-}")"
