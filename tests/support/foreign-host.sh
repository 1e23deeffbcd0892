#!/usr/bin/env bash
# foreign-host.sh CMD...: runs CMD where a second https host, evil.localhost, can be served and
# is trusted as any public site is: a throw-away certificate authority, made for this run, is
# added to the system's CA bundle inside a private mount namespace only (the web engine reads
# that bundle), and signs the host's certificate. Also mounts a small disk for download tests.
# CMD gets KESA_FOREIGN_CERT, KESA_FOREIGN_KEY and KESA_SMALL_DISK. Needs root, as CI has.
set -euo pipefail
if [ "${KESA_IN_FOREIGN_NS:-}" = 1 ]; then
  mount --bind "$KESA_FOREIGN_BUNDLE" /etc/ssl/certs/ca-certificates.crt
  mount -t tmpfs -o size=300m kesa-small "$KESA_SMALL_DISK"
  exec "$@"
fi
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
key "$tmp/ca.key"
openssl req -x509 -new -key "$tmp/ca.key" -subj "/CN=Kesa throw-away test CA" -days 2 \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" -out "$tmp/ca.pem" 2>/dev/null
key "$tmp/foreign.key"
openssl req -new -key "$tmp/foreign.key" -subj "/CN=evil.localhost" -out "$tmp/foreign.csr" 2>/dev/null
printf 'subjectAltName=DNS:evil.localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$tmp/ext"
openssl x509 -req -in "$tmp/foreign.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -CAcreateserial -days 2 \
  -extfile "$tmp/ext" -out "$tmp/foreign.pem" 2>/dev/null
cat /etc/ssl/certs/ca-certificates.crt "$tmp/ca.pem" >"$tmp/bundle.crt"
mkdir "$tmp/small"
export KESA_FOREIGN_CERT="$tmp/foreign.pem" KESA_FOREIGN_KEY="$tmp/foreign.key" KESA_SMALL_DISK="$tmp/small"
KESA_IN_FOREIGN_NS=1 KESA_FOREIGN_BUNDLE="$tmp/bundle.crt" unshare -m --propagation private "$0" "$@"
