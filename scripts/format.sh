#!/usr/bin/env bash
# Formats the project's C++ sources with the checked-in .clang-format, or (--check) fails when any would change.
# Usage: scripts/format.sh [--check]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$kalvo_root"
# Every C++ source of the checkout, whatever its folder (git's list, untracked new files included); outside a
# git checkout every source below the root except the build folders.
if git -C "$kalvo_root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' files < <(git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h' |
    while IFS= read -r -d '' f; do [[ -f "$f" ]] && printf '%s\0' "$f"; done | sort -z)
else
  mapfile -d '' files < <(find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -type f -print0 | sort -z)
fi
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
