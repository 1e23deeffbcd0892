#!/usr/bin/env bash
# Builds the per-user installer: KesaSetup.run for Linux (an optimised kesa, its icons and the
# installer script, packed by makeself), or KesaSetup.exe for Windows (Kesa.exe and what goes
# beside it, packed by makensis). Prints the installer's path as its last line.
#
#   scripts/package.sh                       the release build, for the real site
#   scripts/package.sh --preset bench        an optimised build against the demo site (tests)
#   scripts/package.sh --version 0.3.5       any version (the build's KESA_VERSION)
#   scripts/package.sh --out DIR             where the installer goes (default: the build folder)
#   scripts/package.sh --target windows      KesaSetup.exe from the win-release preset, or from
#                                            the one given (a test-hook preset keeps its hooks)
set -euo pipefail
cd "$(dirname "$0")/.."

target=linux
preset=
version=0.3.4
out=
while [ $# -gt 0 ]; do
  case $1 in
    --target) target=$2; shift 2 ;;
    --preset) preset=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "package: unknown argument $1" >&2; exit 2 ;;
  esac
done
case $target in
  linux) preset=${preset:-release} ;;
  windows) preset=${preset:-win-release} ;;
  *) echo "package: unknown target $target (linux or windows)" >&2; exit 2 ;;
esac

# One build folder per preset and version; the objects other than the version's own are the
# same for every version, so the compiler cache serves them. The folder lies as deep as the
# preset's own tree (build/<preset>), and takes that tree's warnings setting, so the compiler
# sees the same arguments and the cache serves objects that tree built too (the test run builds
# win-dev before its installer test packs two versions of it).
package_tree() { echo "build/package-$1-$2"; }
as_preset_tree() {
  local werror
  werror=$(sed -n 's/^KESA_WERROR:BOOL=//p' "build/$1/CMakeCache.txt" 2>/dev/null || true)
  [ -z "$werror" ] || echo "-DKESA_WERROR=$werror"
}

# The Windows installer. The preset's own test-hook setting stays: the tests install their debug
# build, whose stand-in views need the hooks.
if [ "$target" = windows ]; then
  command -v makensis >/dev/null || { echo "package: makensis is missing (scripts/setup.sh installs it)" >&2; exit 1; }
  build=$(package_tree "$preset" "$version")
  cmake --preset "$preset" -B "$build" -DKESA_VERSION="$version" -DKESA_TESTS=OFF $(as_preset_tree "$preset") >/dev/null
  cmake --build "$build" >/dev/null
  app_id=$(sed -n 's/.*APP_ID = "\(.*\)";/\1/p' "$build/generated/build_config.h")
  [ -n "$app_id" ] || { echo "package: no application id in $build" >&2; exit 1; }
  [ -f "$build/Kesa.exe" ] || { echo "package: no Kesa.exe in $build" >&2; exit 1; }
  stage=$(mktemp -d)
  files=$(mktemp)
  trap 'rm -rf "$stage" "$files"' EXIT
  x86_64-w64-mingw32-strip -o "$stage/Kesa.exe" "$build/Kesa.exe"
  # The WebView2 loader and its licence go beside the program.
  for f in "$build"/WebView2Loader*; do
    [ -e "$f" ] && cp "$f" "$stage/"
  done
  # The installer lists what it puts in a version's folder there, and removes only that.
  for f in "$stage"/*; do
    printf 'FileWrite $R9 "%s$\\r$\\n"\n' "$(basename "$f")"
  done >"$files"
  target_file="${out:-$build}/KesaSetup.exe"
  mkdir -p "$(dirname "$target_file")"
  rm -f "$target_file"
  makensis -V2 -NOCD -DVERSION="$version" -DAPP_ID="$app_id" -DSTAGE="$stage" -DFILES="$files" -DICON="$PWD/icons/icon.ico" \
    -DOUTFILE="$(realpath -m "$target_file")" scripts/installer/windows/kesa.nsi >/dev/null
  realpath "$target_file"
  exit 0
fi

command -v makeself >/dev/null || { echo "package: makeself is missing (scripts/setup.sh installs it)" >&2; exit 1; }

build=$(package_tree "$preset" "$version")
cmake --preset "$preset" -B "$build" -DKESA_VERSION="$version" -DKESA_TESTS=OFF -DKESA_TEST_HOOKS=OFF \
  $(as_preset_tree "$preset") >/dev/null
cmake --build "$build" --target kesa >/dev/null
app_id=$(sed -n 's/.*APP_ID = "\(.*\)";/\1/p' "$build/generated/build_config.h")
[ -n "$app_id" ] || { echo "package: no application id in $build" >&2; exit 1; }

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
strip -o "$stage/kesa" "$build/kesa"
mkdir -p "$stage/icons"
cp -r icons/hicolor "$stage/icons/"
cp scripts/installer/install.sh "$stage/install.sh"
printf 'APP_ID=%s\nVERSION=%s\nNAME=Kesa\n' "$app_id" "$version" >"$stage/meta"
# The Debian package of each library the program asks for by name, so a system that lacks
# one is told what to install.
objdump -p "$stage/kesa" | awk '/NEEDED/ {print $2}' | while read -r lib; do
  path=$(ldd "$stage/kesa" | awk -v l="$lib" '$1 == l {print $3}')
  package=$( [ -n "$path" ] && dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -n 1 | cut -d: -f1 || true)
  echo "$lib ${package:-}"
done >"$stage/libraries"

target="${out:-$build}/KesaSetup.run"
mkdir -p "$(dirname "$target")"
rm -f "$target"
# --nox11: a silent install must never open a terminal window.
makeself --nox11 --quiet --gzip "$stage" "$target" "Kesa $version" /bin/sh ./install.sh >/dev/null
realpath "$target"
