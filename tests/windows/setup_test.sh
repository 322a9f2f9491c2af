#!/usr/bin/env bash
# The setup program under Wine, in a prefix of its own with a display: a silent install puts the programs, the
# manual and their runtime files (and nothing else) into Program Files, the two Start-menu shortcuts and the
# uninstall entry; Kalvo started from its shortcut shows the caption with the version from its resource; the
# installed Mirtan --batch puts a listed CA into the user's "Root" from a local HTTPS list; a silent uninstall
# leaves nothing of the program behind. Usage: setup_test.sh SETUP.exe FILE... (FILE: what the install folder
# must hold beside the uninstaller, relative to it: the programs, the manual, the runtime files)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"
setup="$(realpath "$1")"
shift
wanted=("$@")
kalvo_work_dir
source "$kalvo_root/tests/windows/wine_test_lib.sh"

same() { [[ "$1" == "$2" ]] || { echo "  got:      $1"; echo "  expected: $2"; return 1; }; }

kalvo_wine_env "$work/wineprefix"
stop_wine() { "$kalvo_wineserver" -k 2>/dev/null || true; }
on_cleanup=stop_wine
kalvo_start_xvfb 1024x768
kalvo_start_twm
started=$SECONDS
kalvo_wine_prefix_init
echo "setup_test: a new Wine prefix in $((SECONDS - started)) s"

drive="$WINEPREFIX/drive_c"
folder="$drive/Program Files/Kalvo"
menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Kalvo"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kalvo'
run_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Run'

"$kalvo_wine" "$setup" /S >"$work/setup.log" 2>&1 || fail "the silent install ends with 0"
expected="$(printf '%s\n' "${wanted[@]}" Odstrani.exe | sort)"
installed="$(cd "$folder" 2>/dev/null && find . -type f | sed 's|^\./||' | sort || true)"
check "the install holds the programs, the manual, their runtime files and the uninstaller only" \
  same "$installed" "$expected"
check "the Start menu has Kalvo" test -f "$menu/Kalvo.lnk"
check "and its manual" test -f "$menu/Kalvo - navodila.lnk"
check "the uninstall entry is there" "$kalvo_wine" reg query "$uninstall_key" /v UninstallString
check "the reminder starts at every logon" "$kalvo_wine" reg query "$run_key" /v "Kalvo opomnik"
check "with a silent uninstall" bash -c "'$kalvo_wine' reg query '$uninstall_key' /v QuietUninstallString | grep -q '/S'"

# Kalvo from its shortcut, as a user starts it: the caption ends with the version and the file's date.
# start.exe stays until the program it started ends, so it runs beside the test.
"$kalvo_wine" start /unix "$menu/Kalvo.lnk" >"$work/kalvo.log" 2>&1 &
pids+=($!)
window=""
for _ in $(seq 150); do
  window="$(xdotool search --name '^Upravljanje PIN-ov' 2>/dev/null | head -1 || true)"
  [[ -n "$window" ]] && break
  sleep 0.2
done
caption="$( [[ -n "$window" ]] && xdotool getwindowname "$window" || true)"
echo "setup_test: Kalvo's caption: $caption"
check "Kalvo's caption gives the version of its resource and a date" \
  bash -c "[[ '$caption' =~ ^Upravljanje\ PIN-ov\ \ profesionalne\ kartice\ -\ Verzija\ :\ 1\\.0\\.0\\.0\ -\ [0-9] ]]"
for i in $(seq 50); do
  if ((i % 15 == 1)) && [[ -n "$window" ]]; then wine_test_close "$window"; fi
  xdotool search --name '^Upravljanje PIN-ov' >/dev/null 2>&1 || break
  sleep 0.2
done

# The installed Mirtan, without a window, against a local list.
wine_test_pki "$work/pki"
wine_test_trust "$work/pki/tls-ca.pem"
wine_test_list_server "$work" "$work/pki/server.pem" "$work/pki/server.key" \
  "$work/pki/listed-root.pem=Kalvo Wine Test Listed Root"
mkdir -p "$work/mirtan"
status=0
(cd "$work/mirtan" && "$kalvo_wine" "$folder/Mirtan.exe" --batch --list-url "$list_url" >"$work/mirtan.out" \
  2>/dev/null) || status=$?
cat "$work/mirtan.out"
check "the installed Mirtan --batch ends with 0" [ "$status" = 0 ]
check "and the listed CA is in the user's Root" wine_test_store_holds Root "$(wine_test_sha1 "$work/pki/listed-root.pem")"

# The uninstaller copies itself away and runs from there, so its end is seen by the folder's going.
"$kalvo_wine" "$folder/Odstrani.exe" /S >"$work/uninstall.log" 2>&1 || fail "the silent uninstall starts"
for _ in $(seq 150); do
  [[ -e "$folder" ]] || break
  sleep 0.2
done
check "nothing is left in Program Files" test ! -e "$folder"
check "nor in the Start menu" test ! -e "$menu"
if "$kalvo_wine" reg query "$uninstall_key" >/dev/null 2>&1; then fail "the uninstall entry is gone"; else
  echo "ok: the uninstall entry is gone"; fi
if "$kalvo_wine" reg query "$run_key" /v "Kalvo opomnik" >/dev/null 2>&1; then fail "the reminder's logon entry is gone"; else
  echo "ok: the reminder's logon entry is gone"; fi

if ((failures)); then
  echo "setup_test: $failures failed"
  exit 1
fi
echo "setup_test: every check passed"
