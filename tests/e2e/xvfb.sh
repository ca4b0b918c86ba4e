# Sourced by the tests that need an X server: start_xvfb WORK starts Xvfb on a free display,
# sets `xvfb` to its process and exports DISPLAY once a client can connect (where xdpyinfo
# or xdotool can tell); ends the test as skipped (exit 77) when it does not start within 5 s. The caller kills "$xvfb" when it is done.
start_xvfb() {
  Xvfb -displayfd 3 -nolisten tcp 3>"$1/display" 2>"$1/xvfb.log" &
  xvfb=$!
  for _ in $(seq 50); do
    [ -s "$1/display" ] && break
    sleep 0.1
  done
  if [ ! -s "$1/display" ]; then
    echo "skipped: Xvfb did not start: $(cat "$1/xvfb.log")"
    exit 77
  fi
  export DISPLAY=":$(cat "$1/display")"
  # On a loaded machine the first client may come before the server takes connections.
  for _ in $(seq 50); do
    if command -v xdpyinfo >/dev/null; then
      xdpyinfo >/dev/null 2>&1 && break
    elif command -v xdotool >/dev/null; then
      xdotool getdisplaygeometry >/dev/null 2>&1 && break
    else
      break
    fi
    sleep 0.1
  done
}
