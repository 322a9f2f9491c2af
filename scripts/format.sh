#!/usr/bin/env bash
# Formats the project's C++ sources with the checked-in .clang-format, or (--check) fails when any would change.
# Usage: scripts/format.sh [--check]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$kalvo_root"
mapfile -d '' files < <(find app bench card cli fuzz installer manual sim tests token \
  \( -name '*.cpp' -o -name '*.h' \) -type f -print0 2>/dev/null | sort -z)
if [[ "${1:-}" == "--check" ]]; then
  # --Werror turns every place clang-format would change into an error naming the file and line.
  if ! clang-format --dry-run --Werror "${files[@]}" 2>"${TMPDIR:-/tmp}/kalvo-format.log"; then
    grep -E '^[^ ].*: error:' "${TMPDIR:-/tmp}/kalvo-format.log" | cut -d: -f1 | sort -u | sed 's/^/format: not formatted: /' >&2
    echo "format: run scripts/format.sh to format them" >&2
    exit 1
  fi
  echo "format: ${#files[@]} files formatted as .clang-format asks"
else
  clang-format -i "${files[@]}"
fi
