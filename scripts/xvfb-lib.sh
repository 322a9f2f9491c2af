# Sourced by the scripts that show windows in a private X server: the work folder with its cleanup, Xvfb on a
# free display, and twm. The sourcing script may add its own process IDs to `pids` and set `on_cleanup`.
#   source scripts/xvfb-lib.sh; start_xvfb 1280x900; start_twm [BACKGROUND_WIDTHxHEIGHT]

work="$(mktemp -d)"
pids=()
on_cleanup=""
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [[ -n "$on_cleanup" ]] && eval "$on_cleanup"
  rm -rf "$work"
}
trap cleanup EXIT

# -displayfd picks a free display, so this runs beside any other X server on the machine; local socket only,
# no TCP.
start_xvfb() {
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
start_twm() {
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
