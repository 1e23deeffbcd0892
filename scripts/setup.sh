#!/usr/bin/env bash
# Installs what building, running and testing Kesa need on Debian 12, and makes the demo
# site's certificate. Idempotent; quiet when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev ccache
  libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libidn2-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsqlite3-dev libwayland-dev wayland-protocols
  libgtest-dev libgmock-dev libbenchmark-dev
  # run and test: display, window manager, session bus, browser, tools
  xvfb openbox xdotool x11-utils dbus dbus-x11 xdg-utils imagemagick chromium
  # the Wayland tests: a headless compositor, a virtual keyboard and a virtual pointer
  sway wtype wayvnc
  # the desktop services the tests play on the session bus
  python3-gi
  # the accessibility tree the keyboard and screen-reader tests read (AT-SPI)
  python3-pyatspi
  python3 openssl tinyproxy curl unzip
  # Unicode's composition data for the host-name tables (the rest comes from npm's tr46)
  unicode-data
  # the per-user installer (scripts/package.sh)
  makeself
  # the Windows installer (scripts/package.sh --target windows)
  nsis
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

# The WebView2 SDK for the Windows build: one pinned package from the NuGet registry, checked
# against the hash kept beside this script, unpacked into a cache outside the source tree (only
# what the build uses). CMake finds it there (KESA_WEBVIEW2_SDK).
. scripts/webview2-sdk
sdk_dir="${XDG_CACHE_HOME:-$HOME/.cache}/kesa/webview2/$WEBVIEW2_VERSION"
if [ ! -s "$sdk_dir/include/WebView2.h" ] || [ ! -s "$sdk_dir/include/WebView2EnvironmentOptions.h" ] || [ ! -s "$sdk_dir/x64/WebView2Loader.dll" ] || [ ! -s "$sdk_dir/LICENSE.txt" ]; then
  index="${KESA_NUGET_INDEX:-https://api.nuget.org/v3/index.json}"
  base=$(curl -fsSL "$index" | python3 -c '
import json, sys
for r in json.load(sys.stdin)["resources"]:
    if r["@type"].startswith("PackageBaseAddress/3.0.0"):
        print(r["@id"].rstrip("/")); break')
  id=microsoft.web.webview2
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  curl -fsSL -o "$tmp/sdk.nupkg" "$base/$id/$WEBVIEW2_VERSION/$id.$WEBVIEW2_VERSION.nupkg"
  if [ "$(sha512sum "$tmp/sdk.nupkg" | cut -d' ' -f1)" != "$WEBVIEW2_SHA512" ]; then
    echo "setup: the WebView2 SDK package $WEBVIEW2_VERSION does not match its pinned SHA-512" >&2
    exit 1
  fi
  (cd "$tmp" && unzip -q -o sdk.nupkg build/native/include/WebView2.h build/native/include/WebView2EnvironmentOptions.h build/native/x64/WebView2Loader.dll LICENSE.txt)
  mkdir -p "$sdk_dir.new/include" "$sdk_dir.new/x64"
  cp "$tmp/build/native/include/WebView2.h" "$tmp/build/native/include/WebView2EnvironmentOptions.h" "$sdk_dir.new/include/"
  cp "$tmp/build/native/x64/WebView2Loader.dll" "$sdk_dir.new/x64/"
  cp "$tmp/LICENSE.txt" "$sdk_dir.new/"
  rm -rf "$sdk_dir" && mv "$sdk_dir.new" "$sdk_dir"
fi
