#!/usr/bin/env bash
# The Windows programs' own resources, read from the files with MinGW's objdump: the icon (RT_ICON 3 and
# RT_GROUP_ICON 14, which Explorer, the taskbar and the shortcuts show), the version (RT_VERSION 16, which the
# caption and the About box read) and the manifest (RT_MANIFEST 24) asking for the user's own rights and
# per-monitor DPI awareness. Usage: resources_test.sh PROGRAM.exe...
set -euo pipefail
failures=0
for program in "$@"; do
  name="$(basename "$program")"
  # The type table is the resource directory's first level: its entries are indented by three blanks.
  types="$(x86_64-w64-mingw32-objdump -p "$program" | sed -n '/The .rsrc Resource Directory/,$p' |
    sed -n 's/^[0-9a-f]*   Entry: ID: 0x\([0-9a-f]*\),.*/\1/p' | sort -u | tr '\n' ' ')"
  for type in 000003:icon 00000e:icon-group 000010:version 000018:manifest; do
    if [[ " $types " == *" ${type%%:*} "* ]]; then
      echo "ok: $name has its ${type#*:} resource"
    else
      echo "FAIL: $name has no ${type#*:} resource (types: $types)"
      failures=$((failures + 1))
    fi
  done
  for text in 'level="asInvoker"' '<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2'; do
    if grep -qaF -- "$text" "$program"; then
      echo "ok: $name's manifest holds $text"
    else
      echo "FAIL: $name's manifest lacks $text"
      failures=$((failures + 1))
    fi
  done
done
((failures == 0)) || { echo "resources_test: $failures failed"; exit 1; }
echo "resources_test: every check passed"
