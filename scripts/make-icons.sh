#!/usr/bin/env bash
# Redraws the committed icons in icons/ from the mark in web/pages/logo.svg: the mark on a dark
# rounded tile, which still reads at 16 pixels. Needs rsvg-convert (librsvg2-bin),
# ImageMagick and png2icns (icnsutils); a normal build needs none of them.
set -euo pipefail
cd "$(dirname "$0")/.."
out=icons
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

mark="$(sed -n 's/.*<path fill="#fff" d="\([^"]*\)".*/\1/p' web/pages/logo.svg)"
[ -n "$mark" ] || { echo "make-icons: no path in web/pages/logo.svg" >&2; exit 1; }

# The mark is 100 x 67.8; at 0.7 it is 70 x 47.5, centred on a 100-unit tile.
cat > "$tmp/tile.svg" <<SVG
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">
  <rect x="1" y="1" width="98" height="98" rx="22" fill="#0b0c0f" stroke="#24262c" stroke-width="2"/>
  <path fill="#fff" transform="translate(15 26.27) scale(0.7)" d="$mark"/>
</svg>
SVG

png() { rsvg-convert -w "$1" -h "$1" "$tmp/tile.svg" -o "$2"; }

for n in 16 24 32 48 64 128 256 512 1024; do png "$n" "$tmp/$n.png"; done

cp "$tmp/32.png" "$out/32x32.png"
cp "$tmp/128.png" "$out/128x128.png"
cp "$tmp/256.png" "$out/128x128@2x.png"
cp "$tmp/512.png" "$out/icon.png"
# 32-bit images of every size the system asks for; 256 is stored as PNG.
convert "$tmp"/{16,24,32,48,64,128,256}.png "$out/icon.ico"
png2icns "$out/icon.icns" "$tmp"/{16,32,48,128,256,512,1024}.png >/dev/null

# The Linux desktop's icon theme.
for n in 16 24 32 48 64 128 256 512; do
  mkdir -p "$out/hicolor/${n}x${n}/apps"
  cp "$tmp/$n.png" "$out/hicolor/${n}x${n}/apps/kesa.png"
done
mkdir -p "$out/hicolor/scalable/apps"
cp "$tmp/tile.svg" "$out/hicolor/scalable/apps/kesa.svg"
echo "make-icons: wrote $out"
