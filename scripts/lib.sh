# shellcheck shell=bash
# Sourced by the project's scripts, as OpenSC's tests/common.sh is by its shell tests: the one home of what several
# of them need. Sourcing defines functions and kalvo_root only; nothing starts until a function is called. The
# sourcing script sets its own shell options (set -euo pipefail); the functions report failures by their status,
# their messages starting with the script's name.
#
#   kalvo_root                        the source tree
#   kalvo_build_dir                   $KALVO_BUILD_DIR, else build/ (absolute when it exists)
#   kalvo_configure BUILD [ARG...]    cmake configure with Ninja, type $KALVO_BUILD_TYPE (default RelWithDebInfo)
#   kalvo_configure_if_missing BUILD  the same, only when BUILD has not been configured yet
#   kalvo_issuer_oid_arc [BUILD]      the issuer OID arc BUILD was configured with, else the default of
#                                     cmake/KalvoOptions.cmake
#   kalvo_demo_secrets                the demo card's secrets as shell assignments (DEMO_PIN=...), from
#                                     sim/profiles/make-demo-profiles.sh, for eval
#   kalvo_demo_secrets_text           the same in one line for people
#   kalvo_pcscd_state [DIR]           the private pcscd's state folder: DIR, else $KALVO_PCSCD_DIR, else BUILD/pcscd
#   kalvo_pcscd_is_ours PID STATE     whether PID is the pcscd started with STATE's configuration
#   kalvo_pcscd_running               whether any pcscd runs on this machine (ours or not)
#   kalvo_pcscd_start STATE           a private pcscd for the virtual readers; waits for both readers
#   kalvo_pcscd_stop STATE            stops that pcscd by its PID file; any other pcscd is left alone
#   kalvo_pcsc_wait_program           the built kalvo-pcsc-wait ($KALVO_PCSC_WAIT, else BUILD's), if any
#   kalvo_vcard_program               the built kalvo-vcard ($KALVO_VCARD, else BUILD's)
#   kalvo_vcard_running PIDFILE       whether PIDFILE names a running virtual card
#   kalvo_vcard_insert PIDFILE READER PROFILE STATE LOG ERR
#                                     a virtual card in reader READER (0 or 1), waiting until pcscd shows it
#   kalvo_vcard_remove PIDFILE READER takes that card out again, waiting until pcscd sees it gone
#   kalvo_wine_env PREFIX             the environment of every Wine start: PREFIX, no Wine messages, no window
#   kalvo_wine_prefix_for FILE        BUILD/wineprefix of the build folder that holds FILE ($KALVO_WINEPREFIX wins)
#   kalvo_wine_prefix_init            creates $WINEPREFIX the first time, under a lock (ctest starts programs in
#                                     parallel)
#   kalvo_work_dir                    a temporary folder $work, removed on exit with the processes in $pids; the
#                                     script may add to `pids` and name a function in `on_cleanup`
#   kalvo_start_xvfb WIDTHxHEIGHT     Xvfb on a free display (needs kalvo_work_dir); exports DISPLAY
#   kalvo_start_twm [WIDTHxHEIGHT]    twm on that display; with a size, a light background
#   kalvo_answer_kalvo_box PID LOG    waits (15 s at most) for a box of the Kalvo process PID (titled "Kalvo")
#                                     and answers it with Return until it is gone; LOG is shown when none came

kalvo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kalvo_me="$(basename "$0" .sh)"
kalvo_wine=/usr/lib/wine/wine64
kalvo_wineserver=/usr/lib/wine/wineserver

kalvo_build_dir() {
  local dir="${KALVO_BUILD_DIR:-$kalvo_root/build}"
  if [[ -d "$dir" ]]; then (cd "$dir" && pwd); else echo "$dir"; fi
}

kalvo_configure() {
  local build="$1"
  shift
  cmake -S "$kalvo_root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${KALVO_BUILD_TYPE:-RelWithDebInfo}" "$@"
}

kalvo_configure_if_missing() {
  [[ -f "$1/build.ninja" ]] || kalvo_configure "$@"
}

# The cache holds what the build was configured with (-DKALVO_ISSUER_OID_ARC=...); without a build, the default is
# read from the option's own line, so that no script holds a copy of it.
kalvo_issuer_oid_arc() {
  local build="${1:-}" arc=""
  if [[ -n "$build" && -f "$build/CMakeCache.txt" ]]; then
    arc="$(sed -n 's/^KALVO_ISSUER_OID_ARC:STRING=//p' "$build/CMakeCache.txt")"
  fi
  if [[ -z "$arc" ]]; then
    arc="$(sed -n 's/^set(KALVO_ISSUER_OID_ARC "\([^"]*\)".*/\1/p' "$kalvo_root/cmake/KalvoOptions.cmake")"
  fi
  [[ -n "$arc" ]] || { echo "$kalvo_me: no KALVO_ISSUER_OID_ARC in cmake/KalvoOptions.cmake" >&2; return 1; }
  echo "$arc"
}

kalvo_demo_secrets() {
  "$kalvo_root/sim/profiles/make-demo-profiles.sh" --print-secrets
}

kalvo_demo_secrets_text() {
  local DEMO_PIN DEMO_PUK DEMO_TPIN DEMO_SPIN_STATE secrets
  secrets="$(kalvo_demo_secrets)" || return 1
  eval "$secrets"
  echo "PIN $DEMO_PIN, PUK $DEMO_PUK, TPIN $DEMO_TPIN, SPIN ${DEMO_SPIN_STATE//-/ }"
}

# ---- the private pcscd -------------------------------------------------------------------------------------------

kalvo_pcscd_state() {
  echo "${1:-${KALVO_PCSCD_DIR:-$(kalvo_build_dir)/pcscd}}"
}

# A pcscd is ours only when its command line names our own configuration folder, STATE/reader.conf.d.
kalvo_pcscd_is_ours() {
  local pid="$1" conf="$2/reader.conf.d"
  [[ "$pid" =~ ^[0-9]+$ && -r /proc/$pid/cmdline ]] || return 1
  [[ "$(cat /proc/"$pid"/comm 2>/dev/null)" == pcscd ]] || return 1
  tr '\0' '\n' </proc/"$pid"/cmdline | grep -qxF -- "$conf"
}

kalvo_pcscd_running() {
  pgrep -x pcscd >/dev/null
}

kalvo_pcsc_wait_program() {
  local c
  for c in "${KALVO_PCSC_WAIT:-}" "$(kalvo_build_dir)/sim/vcard/kalvo-pcsc-wait"; do
    [[ -n "$c" && -x "$c" ]] && { echo "$c"; return 0; }
  done
  return 1
}

# The readers are listed by a small PC/SC client of ours when it is built; otherwise the driver's listening
# ports (35963, 35964 = 8C7B, 8C7C) stand in for them, as vpcd opens them while pcscd adds each reader.
_kalvo_pcscd_wait_for_readers() {
  local state="$1" timeout="${KALVO_PCSCD_TIMEOUT:-15}" waiter
  if waiter="$(kalvo_pcsc_wait_program)"; then
    "$waiter" --readers 2 --match "Virtual PCD" --timeout "$timeout"
    return
  fi
  local deadline=$((SECONDS + timeout))
  while ((SECONDS < deadline)); do
    if grep -qE '^ *[0-9]+: [0-9A-F]+:8C7B .* 0A ' /proc/net/tcp /proc/net/tcp6 2>/dev/null &&
       grep -qE '^ *[0-9]+: [0-9A-F]+:8C7C .* 0A ' /proc/net/tcp /proc/net/tcp6 2>/dev/null; then
      sleep 0.3
      echo "pcscd-start: the virtual readers listen on ports 35963 and 35964"
      return 0
    fi
    kill -0 "$(cat "$state/pcscd.pid")" 2>/dev/null || return 1
    sleep 0.1
  done
  echo "pcscd-start: the virtual readers did not appear within ${timeout}s" >&2
  return 1
}

# Only one pcscd can run on a machine: this refuses, changing nothing, when another one runs.
kalvo_pcscd_start() {
  local state="$1" driver=/usr/lib/pcsc/drivers/serial/libifdvpcd.so
  mkdir -p "$state" && state="$(cd "$state" && pwd)" || return 1
  local conf="$state/reader.conf.d" pidfile="$state/pcscd.pid" log="$state/pcscd.log" pid others pcscd_bin

  if [[ -f "$pidfile" ]]; then
    pid="$(cat "$pidfile")"
    if kalvo_pcscd_is_ours "$pid" "$state"; then
      echo "pcscd-start: our pcscd (pid $pid) is already running"
      _kalvo_pcscd_wait_for_readers "$state"
      return
    fi
    rm -f "$pidfile"
  fi

  others="$(pgrep -x pcscd | tr '\n' ' ' || true)"
  if [[ -n "${others// /}" ]]; then
    echo "pcscd-start: another pcscd is already running (pid ${others% }), not started from $state." >&2
    echo "pcscd-start: only one pcscd can run on a machine; stop that one first. Nothing was changed." >&2
    return 1
  fi
  pcscd_bin="$(command -v pcscd || echo /usr/sbin/pcscd)"
  [[ -x "$pcscd_bin" ]] || { echo "pcscd-start: pcscd is not installed (Debian package pcscd)" >&2; return 1; }
  [[ -f "$driver" ]] || { echo "pcscd-start: $driver is missing (Debian package vsmartcard-vpcd)" >&2; return 1; }

  rm -rf "$conf"
  mkdir -p "$conf"
  if [[ -f /etc/reader.conf.d/vpcd ]]; then
    cp /etc/reader.conf.d/vpcd "$conf/vpcd"
  else
    printf 'FRIENDLYNAME "Virtual PCD"\nDEVICENAME   /dev/null:0x8C7B\nLIBPATH      %s\nCHANNELID    0x8C7B\n' \
      "$driver" >"$conf/vpcd"
  fi

  # Own session and no inherited descriptors, so that a caller waiting on our output (CTest) is not held open.
  setsid "$pcscd_bin" -f -c "$conf" </dev/null >"$log" 2>&1 &
  echo $! >"$pidfile"
  echo "pcscd-start: pcscd pid $(cat "$pidfile"), configuration $conf, log $log"
  if ! _kalvo_pcscd_wait_for_readers "$state"; then
    echo "pcscd-start: pcscd did not list the virtual readers; its log:" >&2
    tail -20 "$log" >&2 || true
    kalvo_pcscd_stop "$state" >&2 || true
    return 1
  fi
}

kalvo_pcscd_stop() {
  local state="$1" pid
  local pidfile="$state/pcscd.pid"
  [[ -d "$state" ]] && state="$(cd "$state" && pwd)"
  if [[ ! -f "$pidfile" ]]; then
    echo "pcscd-stop: no PID file in $state; nothing to stop"
    return 0
  fi
  pid="$(cat "$pidfile")"
  if ! kalvo_pcscd_is_ours "$pid" "$state"; then
    echo "pcscd-stop: pid $pid from $pidfile is not our pcscd (it has ended); removing the stale PID file"
    rm -f "$pidfile"
    return 0
  fi

  kill -TERM "$pid"
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "pcscd-stop: pcscd (pid $pid) ignored SIGTERM for 5 s; killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
    sleep 0.2
  fi
  rm -f "$pidfile"
  echo "pcscd-stop: pcscd (pid $pid) stopped"
}

# ---- the virtual card --------------------------------------------------------------------------------------------

kalvo_vcard_program() {
  echo "${KALVO_VCARD:-$(kalvo_build_dir)/sim/vcard/kalvo-vcard}"
}

# The PID file is trusted only while it names a running kalvo-vcard: a PID reused by another program is not ours.
kalvo_vcard_running() {
  [[ -f "$1" ]] || return 1
  local pid
  pid="$(cat "$1")"
  [[ "$pid" =~ ^[0-9]+$ && "$(cat /proc/"$pid"/comm 2>/dev/null)" == kalvo-vcard ]]
}

# kalvo_vcard_insert PIDFILE READER PROFILE STATE LOG ERR: STATE (the card's PINs and counters between runs) and
# LOG (one line per message) may be empty for none; the card's own output is appended to ERR. The card runs in a
# session of its own, so it outlives the script until kalvo_vcard_remove. When pcscd does not show it within 10 s
# (known only when kalvo-pcsc-wait is built), the end of ERR is printed and the card stopped.
kalvo_vcard_insert() {
  local pidfile="$1" reader="$2" profile="$3" state="$4" log="$5" err="$6" vcard waiter
  local name="Virtual PCD 00 0$reader"
  vcard="$(kalvo_vcard_program)"
  [[ -x "$vcard" ]] || { echo "$kalvo_me: $vcard is not built (scripts/setup.sh builds it)" >&2; return 1; }
  local args=(--profile "$profile" --reader "$reader")
  [[ -n "$state" ]] && args+=(--state "$state")
  [[ -n "$log" ]] && args+=(--log "$log")
  mkdir -p "$(dirname "$pidfile")" "$(dirname "$err")"
  setsid "$vcard" "${args[@]}" </dev/null >>"$err" 2>&1 &
  echo $! >"$pidfile"
  if waiter="$(kalvo_pcsc_wait_program)" && ! "$waiter" --card present --reader "$name" --timeout 10 >/dev/null; then
    echo "$kalvo_me: the card did not appear in \"$name\":" >&2
    tail -5 "$err" >&2
    kalvo_vcard_remove "$pidfile" "$reader"
    return 1
  fi
}

kalvo_vcard_remove() {
  local pidfile="$1" reader="$2" waiter
  if kalvo_vcard_running "$pidfile"; then
    kill -TERM "$(cat "$pidfile")"
    if waiter="$(kalvo_pcsc_wait_program)"; then
      "$waiter" --card absent --reader "Virtual PCD 00 0$reader" --timeout 10 >/dev/null || true
    fi
  fi
  rm -f "$pidfile"
}

# ---- Wine, for the Windows cross build's programs ----------------------------------------------------------------

# No Mono or Gecko installer prompts, no Wine messages in the programs' output, and no window: they are console
# programs.
kalvo_wine_env() {
  export WINEPREFIX="$1" WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
}

# The prefix lives beside the test programs' tree: the build folder (the one holding CMakeCache.txt) above FILE.
kalvo_wine_prefix_for() {
  if [[ -n "${KALVO_WINEPREFIX:-}" ]]; then
    echo "$KALVO_WINEPREFIX"
    return
  fi
  local start dir
  start="$(cd "$(dirname "$1")" && pwd)"
  dir="$start"
  while [[ "$dir" != / && ! -f "$dir/CMakeCache.txt" ]]; do dir="$(dirname "$dir")"; done
  [[ "$dir" == / ]] && dir="$start"
  echo "$dir/wineprefix"
}

kalvo_wine_prefix_init() {
  mkdir -p "$WINEPREFIX"
  flock "$WINEPREFIX/.start.lock" bash -c '
    [[ -f "$WINEPREFIX/system.reg" ]] || { "$0" wineboot --init >/dev/null 2>&1 </dev/null; "$1" -w; }
  ' "$kalvo_wine" "$kalvo_wineserver"
}

# ---- a work folder, Xvfb and twm, for the scripts that show windows ----------------------------------------------

_kalvo_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [[ -n "$on_cleanup" ]] && "$on_cleanup"
  rm -rf "$work"
}

kalvo_work_dir() {
  work="$(mktemp -d)"
  pids=()
  on_cleanup=""
  trap _kalvo_cleanup EXIT
}

# -displayfd picks a free display, so this runs beside any other X server on the machine; local socket only,
# no TCP.
kalvo_start_xvfb() {
  local size="$1" display
  mkfifo "$work/displayfd"
  Xvfb -displayfd 3 -nolisten tcp -screen 0 "${size}x24" 3>"$work/displayfd" 2>"$work/xvfb.log" &
  pids+=($!)
  read -r -t 20 display <"$work/displayfd" || { cat "$work/xvfb.log" >&2; return 1; }
  export DISPLAY=":$display"
}

# twm draws the title bar with the caption. It must place windows where the program asks instead of waiting
# for the user to place them, and decorate dialogs too (Qt marks a dialog transient). With a size, a light
# background replaces Xvfb's black root window.
kalvo_start_twm() {
  cat >"$work/twmrc" <<'TWM'
UsePPosition "on"
RandomPlacement
DecorateTransients
NoGrabServer
BorderWidth 1
TWM
  # The C locale keeps twm to the server's built-in fixed font instead of a multi-charset font set.
  LC_ALL=C twm -f "$work/twmrc" 2>"$work/twm.log" &
  pids+=($!)
  if [[ -n "${1:-}" ]]; then
    convert -size "$1" xc:'#d8dde3' "$work/root.png"
    display -window root "$work/root.png" || true # sets the background, then exits with 1
  fi
  sleep 1 # twm must be managing the screen before a window maps, or the window gets no title bar
}

# kalvo_capture_framed OUT X Y WIDTH HEIGHT: the window whose client area that is, with twm's title bar (about 24
# pixels) above it and a margin of 8 around both, cropped from the screen into the PNG OUT (no time chunks, so that
# the same picture makes the same file).
kalvo_capture_framed() {
  local out="$1" x="$2" y="$3" w="$4" h="$5" m=8 title=24
  mkdir -p "$(dirname "$out")"
  import -window root -crop "$((w + 2 * m))x$((h + title + 2 * m))+$((x - m))+$((y - title - m))" +repage -strip \
    -define png:exclude-chunks=date,time,tIME "PNG24:$out"
  echo "screenshot: $out (${w}x${h} client area at $x,$y on $DISPLAY)"
}

# kalvo_capture_ready OUT READY LOG WHAT: waits (10 s at most) until a picture program (tests/app/show_*) has
# written its window's client area to READY, then captures the window into OUT; without it, shows LOG and says
# that WHAT did not come up.
kalvo_capture_ready() {
  local out="$1" ready="$2" log="$3" what="$4" x y w h
  for _ in $(seq 100); do
    [[ -s "$ready" ]] && break
    sleep 0.1
  done
  [[ -s "$ready" ]] || { cat "$log" >&2; echo "screenshot: $what did not come up" >&2; return 1; }
  read -r x y w h <"$ready"
  kalvo_capture_framed "$out" "$x" "$y" "$w" "$h"
}

kalvo_answer_kalvo_box() {
  local pid="$1" log="$2" box=""
  for _ in $(seq 150); do
    box="$(xdotool search --all --onlyvisible --pid "$pid" --name '^Kalvo$' 2>/dev/null | head -1 || true)"
    [[ -n "$box" ]] && break
    sleep 0.1
  done
  if [[ -z "$box" ]]; then
    cat "$log" >&2
    echo "$kalvo_me: no report came up" >&2
    return 1
  fi
  # A key sent before the box has the focus is lost, so it is sent again until the box is gone.
  for _ in $(seq 50); do
    xdotool key --window "$box" Return 2>/dev/null || true
    sleep 0.2
    xdotool search --all --onlyvisible --pid "$pid" --name '^Kalvo$' >/dev/null 2>&1 || break
  done
}
