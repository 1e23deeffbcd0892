#!/usr/bin/env bash
# wayland-session.sh [--mode WxH] [--scale N] CMD...: runs CMD in a fresh headless Wayland
# desktop (sway, one output of WxH physical pixels at scale N; 1600x1000 at 1 unless told) with
# its own session bus, and cleans all of it up after. CMD's exit code is this script's.
#
# CMD gets WAYLAND_DISPLAY and SWAYSOCK as absolute paths, so swaymsg drives the compositor and
# wtype types. The headless compositor has no pointer of its own: wayvnc's virtual pointer is
# the seat's, driven through the VNC socket in KESA_TEST_VNC (tests/support/vnc-pointer.py).
# sway refuses to run as root: under root (as CI runs) the compositor runs as a system user of
# its own in a runtime folder of that user's, while CMD stays root with a runtime folder of its
# own.
set -euo pipefail
mode=1600x1000
scale=1
while [ $# -gt 0 ]; do
  case "$1" in
    --mode) mode="$2"; shift 2 ;;
    --scale) scale="$2"; shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: wayland-session.sh [--mode WxH] [--scale N] CMD..." >&2; exit 2; }

tmp="$(mktemp -d)"
pid=""
vnc=""
cleanup() {
  if [ -n "$vnc" ]; then kill "$vnc" 2>/dev/null || true; wait "$vnc" 2>/dev/null || true; fi
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

user_dir="$tmp/compositor"
mkdir -m 700 "$user_dir" "$tmp/client"
run_as=()
if [ "$(id -u)" -eq 0 ]; then
  id -u kesa-wayland >/dev/null 2>&1 ||
    useradd --system --no-create-home --shell /usr/sbin/nologin kesa-wayland
  chmod 711 "$tmp"
  chown kesa-wayland: "$user_dir"
  run_as=(setpriv --reuid=kesa-wayland --regid=kesa-wayland --clear-groups)
fi

# Windows float or tile as a test asks (swaymsg); activation without a token only marks urgent.
cat >"$tmp/config" <<EOF
output HEADLESS-1 resolution $mode scale $scale
focus_on_window_activation urgent
xwayland disable
default_border none
default_floating_border none
EOF
chmod 644 "$tmp/config"

env -u WAYLAND_DISPLAY -u DISPLAY XDG_RUNTIME_DIR="$user_dir" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
  WLR_RENDERER=pixman "${run_as[@]}" sway -c "$tmp/config" >"$tmp/sway.log" 2>&1 &
pid=$!

# sway is ready once its IPC socket answers.
sock=""
for _ in $(seq 400); do
  sock="$(find "$user_dir" -maxdepth 1 -name 'sway-ipc.*.sock' -print -quit 2>/dev/null || true)"
  if [ -n "$sock" ] && SWAYSOCK="$sock" swaymsg -t get_version >/dev/null 2>&1; then break; fi
  sock=""
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$sock" ]; then
  echo "wayland-session: sway did not start" >&2
  cat "$tmp/sway.log" >&2
  exit 1
fi

export SWAYSOCK="$sock"
export WAYLAND_DISPLAY="$user_dir/wayland-1"
export XDG_RUNTIME_DIR="$tmp/client"
export GDK_BACKEND=wayland
export XDG_SESSION_TYPE=wayland
unset DISPLAY

# Input only: a client that asks for no screen updates costs no capturing.
wayvnc --unix-socket "$tmp/client/vnc.sock" >"$tmp/wayvnc.log" 2>&1 &
vnc=$!
for _ in $(seq 200); do
  [ -S "$tmp/client/vnc.sock" ] && break
  kill -0 "$vnc" 2>/dev/null || break
  sleep 0.05
done
if [ ! -S "$tmp/client/vnc.sock" ]; then
  echo "wayland-session: wayvnc did not start" >&2
  cat "$tmp/wayvnc.log" >&2
  exit 1
fi
export KESA_TEST_VNC="$tmp/client/vnc.sock"

set +e
dbus-run-session -- "$@"
code=$?
set -e
exit "$code"
