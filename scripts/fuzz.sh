#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and sanitizers and runs each for a short, bounded time.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build="$kalvo_root/build-fuzz"
seconds="${KALVO_FUZZ_SECONDS:-20}"

CC=clang CXX=clang++ KALVO_BUILD_TYPE=RelWithDebInfo kalvo_configure "$build" -DKALVO_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
for f in "$build"/fuzz/fuzz_*; do
  [[ -x "$f" && -f "$f" ]] || continue
  corpus="$build/corpus/$(basename "$f")"
  mkdir -p "$corpus"
  echo "fuzz: $(basename "$f") for ${seconds}s"
  "$f" -max_total_time="$seconds" -max_len=512 -print_final_stats=0 "$corpus" 2>"$build/$(basename "$f").log" \
    || { tail -50 "$build/$(basename "$f").log"; echo "fuzz: $(basename "$f") found a crash"; exit 1; }
done
