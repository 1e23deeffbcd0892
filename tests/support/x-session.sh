#!/usr/bin/env bash
# x-session.sh CMD...: runs CMD in a fresh virtual X display (Xvfb on a free display number)
# with the openbox window manager and its own session bus, and cleans all of it up after.
# CMD's exit code is this script's. The screen is 1600x1000, 24 bits. KESA_OPENBOX_CONFIG names
# another openbox configuration file than the default one.
set -euo pipefail
tmp="$(mktemp -d)"
pids=()
cleanup() {
  if [ -n "${keeper:-}" ]; then
    touch "$tmp/stop"
    pkill -P "$keeper" 2>/dev/null || true
    wait "$keeper" 2>/dev/null || true
  fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number once it accepts clients.
mkfifo "$tmp/displayfd"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$tmp/displayfd" >"$tmp/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 20 number <"$tmp/displayfd" || { echo "x-session: Xvfb did not start" >&2; cat "$tmp/xvfb.log" >&2; exit 1; }
export DISPLAY=":$number"
unset WAYLAND_DISPLAY
export GDK_BACKEND=x11

# openbox 3.6 aborts now and then under a storm of requests; a window manager that comes back
# re-manages the windows, so one crash fails no later test. Why it ended goes to stderr.
(
  while :; do
    code=0
    openbox --sm-disable ${KESA_OPENBOX_CONFIG:+--config-file "$KESA_OPENBOX_CONFIG"} >"$tmp/openbox.log" 2>&1 || code=$?
    [ -e "$tmp/stop" ] && exit 0
    echo "x-session: openbox ended ($code), started again; its log:" >&2
    cat "$tmp/openbox.log" >&2
  done
) &
keeper=$!
# openbox is ready once it has claimed the root window's supporting-WM property.
for _ in $(seq 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.05
done

set +e
dbus-run-session -- "$@"
code=$?
set -e
exit "$code"
