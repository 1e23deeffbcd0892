#!/usr/bin/env bash
# Installs what building, running and testing Kesa need on Debian 12, and makes the demo
# site's certificate. Idempotent; quiet when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libidn2-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # run and test: display, window manager, session bus, browser, tools
  xvfb openbox xdotool x11-utils dbus dbus-x11 xdg-utils imagemagick chromium
  python3 openssl tinyproxy curl
  # Unicode's composition data for the host-name tables (the rest comes from npm's tr46)
  unicode-data
  # the per-user installer (scripts/package.sh)
  makeself
  # redrawing the committed icons (scripts/make-icons.sh)
  librsvg2-bin icnsutils
  # *.localhost names resolve to loopback (the demo site's hosts)
  libnss-myhostname
  # the Windows build: mingw-w64 (posix threads), its tools, GoogleTest's sources, Wine
  g++-mingw-w64-x86-64-posix mingw-w64-tools googletest wine64
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from Debian or another packager; only the commands matter.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The demo site plays the site at kesa.localhost; its own certificate, made once. It is a
# server's certificate only, never a CA that could vouch for other hosts: one made as a CA
# by an earlier checkout is made again.
mkdir -p .demo
if [ ! -s .demo/cert.pem ] || [ ! -s .demo/key.pem ] ||
  ! openssl x509 -in .demo/cert.pem -noout -ext basicConstraints 2>/dev/null | grep -q "CA:FALSE"; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=kesa.localhost" \
    -addext "subjectAltName=DNS:kesa.localhost,DNS:www.kesa.localhost" \
    -addext "basicConstraints=critical,CA:FALSE" \
    -addext "keyUsage=critical,digitalSignature,keyEncipherment" \
    -addext "extendedKeyUsage=serverAuth" \
    -keyout .demo/key.pem -out .demo/cert.pem 2>/dev/null
fi

# Front-end test tools, when the project lists any.
if [ -f package.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then
    npm ci --silent --no-audit --no-fund >/dev/null
  fi
fi
