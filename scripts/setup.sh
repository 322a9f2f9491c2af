#!/usr/bin/env bash
# Installs the Debian packages the project needs (idempotent), then configures and builds.
# Usage: scripts/setup.sh [--test-tools] [--no-build]
#   --test-tools  also install what only the tests need (scripts/packages-test.txt)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build="$(kalvo_build_dir)"

lists=("$kalvo_root/scripts/packages.txt")
no_build=0
for arg in "$@"; do
  case "$arg" in
  --test-tools) lists+=("$kalvo_root/scripts/packages-test.txt") ;;
  --no-build) no_build=1 ;;
  *) echo "setup: unknown option $arg (usage: setup.sh [--test-tools] [--no-build])" >&2; exit 2 ;;
  esac
done

mapfile -t wanted < <(cat "${lists[@]}" | grep -v '^\s*#' | grep -v '^\s*$')
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

((no_build)) && exit 0

kalvo_configure "$build"
cmake --build "$build" -j "$(nproc)"
