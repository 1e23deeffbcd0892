#!/usr/bin/env bash
# Runs a command with the demo site up on https://kesa.localhost:8443 and, when there is no
# display, inside a virtual one with a window manager and a session bus.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

if [ -f "$root/site/server.py" ]; then
  mkdir -p "$root/build/demo-site"
  python3 "$root/site/server.py" --port 8443 --cert "$root/.demo/cert.pem" --key "$root/.demo/key.pem" \
    --state "$root/build/demo-site" &
  pids+=($!)
  for _ in $(seq 100); do
    curl -s -o /dev/null --cacert "$root/.demo/cert.pem" https://kesa.localhost:8443/robots.txt && break
    sleep 0.1
  done
fi

if [ -z "${DISPLAY:-}" ]; then
  display=":$((90 + RANDOM % 100))"
  Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  export DISPLAY="$display"
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
  openbox >/dev/null 2>&1 &
  pids+=($!)
  dbus-run-session -- "$@"
else
  "$@"
fi
