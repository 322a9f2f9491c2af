#!/usr/bin/env bash
# Times "kalvo-cli report" beside "pkcs11-tool --list-objects --type cert" (once per token) on the same
# SoftHSM2 tokens and prints both mean times and their ratio, all measured in this one run.
# Usage: bench/token/report_vs_pkcs11_tool.sh [BUILD_DIR] (default $KALVO_BUILD_DIR, else build/);
#        KALVO_BENCH_RUNS, KALVO_BENCH_EXTRA.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
build="$(cd "${1:-$(kalvo_build_dir)}" && pwd)"
runs="${KALVO_BENCH_RUNS:-20}"
extra="${KALVO_BENCH_EXTRA:-4}"
module=/usr/lib/softhsm/libsofthsm2.so

dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
"$build/bench/token/make-softhsm-tokens" "$dir" "$extra" >/dev/null
export SOFTHSM2_CONF="$dir/softhsm2.conf"

kalvo_report() { "$build/cli/kalvo-cli" report --module "$module" >/dev/null; }
pkcs11_tool_certs() {
  pkcs11-tool --module "$module" --token-label HPC-Entry --list-objects --type cert >/dev/null
  pkcs11-tool --module "$module" --token-label HPC-Qualified --list-objects --type cert >/dev/null
}

# Mean wall time of one call in microseconds, after one warm-up call.
mean_us() {
  "$@"
  local start end
  start=$(date +%s%N)
  for ((i = 0; i < runs; i++)); do "$@"; done
  end=$(date +%s%N)
  echo $(((end - start) / runs / 1000))
}

kalvo=$(mean_us kalvo_report)
tool=$(mean_us pkcs11_tool_certs)
echo "tokens: HPC-Entry and HPC-Qualified, $((extra + 1)) certificates each; $runs runs"
echo "kalvo-cli report:                         ${kalvo} us"
echo "pkcs11-tool --list-objects --type cert x2: ${tool} us"
awk -v a="$kalvo" -v b="$tool" 'BEGIN { printf "ratio kalvo-cli / pkcs11-tool: %.2f\n", a / b }'
