#!/usr/bin/env bash
# net-servers.sh SITE_HOST CMD...: starts on this (Linux) side the servers the Windows net
# tests talk to, runs CMD (the test program under Wine, which shares this loopback) with their
# addresses in its environment, and stops them when it ends:
#   KESA_DEMO_SITE_PORTS  the demo site's ports line (tests/support/demo_site.h); its second
#                         https host, evil.localhost, has a self-signed certificate of its own
#                         that names SITE_HOST too, so only the pinned certificate tells them apart
#   KESA_TINYPROXY_PORT, KESA_TINYPROXY_LOG  Debian's tinyproxy and the file its log goes to
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
site_host=$1
shift
tmp="$(mktemp -d)"
proxy_pid=
cleanup() {
  [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=evil.localhost" \
  -addext "subjectAltName=DNS:evil.localhost,DNS:$site_host" -addext "basicConstraints=critical,CA:FALSE" \
  -keyout "$tmp/foreign.key" -out "$tmp/foreign.pem" 2>/dev/null
mkdir "$tmp/state"
# The site ends by itself when this script does: its standard input is the coprocess pipe.
coproc SITE {
  exec python3 "$src/site/server.py" --port 0 --cert "$src/.demo/cert.pem" --key "$src/.demo/key.pem" \
    --state "$tmp/state" --site-host "$site_host" --exit-with-stdin \
    --foreign-cert "$tmp/foreign.pem" --foreign-key "$tmp/foreign.key" 2>"$tmp/site.err"
}
if ! read -r -t 20 -u "${SITE[0]}" ports; then
  echo "net-servers: the demo site did not start" >&2
  cat "$tmp/site.err" >&2
  exit 1
fi

proxy_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
printf 'Port %s\nListen 127.0.0.1\nTimeout 30\nLogLevel Info\nMaxClients 50\nAllow 127.0.0.1\n' "$proxy_port" \
  >"$tmp/tinyproxy.conf"
tinyproxy -d -c "$tmp/tinyproxy.conf" >"$tmp/tinyproxy.log" 2>&1 &
proxy_pid=$!
for _ in $(seq 100); do
  grep -q "Accepting connections" "$tmp/tinyproxy.log" && break
  sleep 0.1
done
grep -q "Accepting connections" "$tmp/tinyproxy.log" || { echo "net-servers: tinyproxy did not start" >&2; exit 1; }

# The program never holds the site's pipe: Wine's server outlives it and would keep the site up.
site_out=${SITE[0]} site_in=${SITE[1]}
KESA_DEMO_SITE_PORTS="$ports" KESA_TINYPROXY_PORT="$proxy_port" KESA_TINYPROXY_LOG="$tmp/tinyproxy.log" \
  "$@" {site_out}<&- {site_in}>&-
