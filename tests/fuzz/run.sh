#!/usr/bin/env bash
# Builds a libFuzzer target with clang (address and undefined-behaviour sanitizers) and runs it
# for SECONDS (300 by default). Targets: url (the URL parser and the form encoder, seeded from
# the conformance cases; the default), judge_site and judge_bar (the navigation rules), and
# deep_link (the deep link's site page), or all of them one after another, each for SECONDS.
# Everything lives under build/fuzz/<target>; a finding is left in its findings folder and
# fails the run.
#   tests/fuzz/run.sh [SECONDS] [TARGET|all]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${1:-300}"
target="${2:-url}"
targets=(url judge_site judge_bar deep_link)

if [ "$target" = all ]; then
  for t in "${targets[@]}"; do "$0" "$seconds" "$t"; done
  exit 0
fi
if [[ ! " ${targets[*]} " =~ " $target " ]]; then
  echo "fuzz: no target '$target' (there are: ${targets[*]})" >&2
  exit 2
fi

base="$root/build/fuzz"
out="$base/$target"
mkdir -p "$out/seeds" "$out/corpus" "$out/findings" "$base/gen"

# The build settings the rules read, for the real site's origin.
gen="$base/gen/build_config.h"
sed -e 's|@KESA_SITE_ORIGIN@|https://kesa.gg|' -e 's|@KESA_SITE_HOST@|kesa.gg|' \
    -e 's|@KESA_APP_ID@|gg.kesa.desktop|' -e 's|@KESA_PAYMENT_HOST_CHECKOUT@|checkout.stripe.com|' \
    -e 's|@KESA_PAYMENT_HOST_BILLING@|billing.stripe.com|' -e 's|@KESA_DEMO_CERT_PEM@||' \
    "$root/src/main/build_config.h.in" > "$gen.$$"
# Its own scratch name, so targets can be fuzzed side by side.
cmp -s "$gen.$$" "$gen" && rm "$gen.$$" || mv "$gen.$$" "$gen"

# The host-name tables, as the build makes them.
table="$base/gen/idna_table.inc"
if [ ! -s "$table" ] || [ -n "$(find "$root/cmake/idna_table.mjs" "$root/node_modules/tr46/lib" -newer "$table")" ]; then
  node "$root/cmake/idna_table.mjs" "$root/node_modules/tr46/lib" /usr/share/unicode "$table.$$"
  mv "$table.$$" "$table"
fi

url_sources=("$root/src/base/url.cpp" "$root/src/base/url_host.cpp" "$root/src/base/idna_posix.cpp" "$root/src/base/utf8.cpp" "$root/src/base/form.cpp" "$root/src/base/uts46.cpp")
case "$target" in
  url) sources=("$root/tests/fuzz/url_fuzzer.cpp" "${url_sources[@]}") ;;
  judge_site | judge_bar) sources=("$root/tests/fuzz/${target}_fuzzer.cpp" "${url_sources[@]}" "$root/src/nav/rules.cpp") ;;
  deep_link) sources=("$root/tests/fuzz/deep_link_fuzzer.cpp" "${url_sources[@]}" "$root/src/nav/rules.cpp"
                      "$root/src/main/deep_link_target.cpp") ;;
esac
binary="$out/fuzzer"
if [ ! -x "$binary" ] || [ -n "$(find "${sources[@]}" "$root"/src/base/*.h "$root"/src/nav/*.h "$root"/src/main/*.h \
                                      "$root"/tests/fuzz/*.h "$gen" "$table" -newer "$binary")" ]; then
  echo "fuzz: building $binary"
  # shellcheck disable=SC2046
  clang++ -std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined -I"$root/src" -I"$base/gen" "${sources[@]}" \
    $(pkg-config --cflags --libs libidn2) -o "$binary"
fi

# Seeds: for the parser, one per conformance case (the input, and "\0" and the base when it
# has one); for the rules, the conformance inputs and addresses of the site, its commands, the
# payment hosts, the app's own pages and mail.
python3 - "$root/tests/url/data/urltestdata.json" "$out/seeds" "$target" <<'PY'
import json, pathlib, sys
target = sys.argv[3]
try:
    cases = [c for c in json.load(open(sys.argv[1], encoding="utf-8")) if isinstance(c, dict)]
except OSError:
    print("fuzz: no conformance cases at %s; seeding without them" % sys.argv[1], file=sys.stderr)
    cases = []
for i, case in enumerate(cases):
    seed = case["input"].encode("utf-8", "surrogatepass")
    if target == "url" and case.get("base") is not None:
        seed += b"\0" + case["base"].encode("utf-8", "surrogatepass")
    pathlib.Path(sys.argv[2], f"case-{i:04d}").write_bytes(seed)
if target != "url":
    extra = ["https://kesa.gg/", "https://www.kesa.gg/app/signin?next=x", "http://kesa.gg/app/native/update-now",
             "https://kesa.gg/app/finish?t=x&to=/games", "https://kesa.gg/app/signin/more", "https://checkout.stripe.com/c/pay",
             "https://kesa.gg.evil.example/", "http://localhost:1234/bar.html", "kesa-ui://localhost/bar.html",
             "kesa-ui://localhost/native/update-now", "mailto:a@example.com?subject=x&attach=/etc/passwd&body=y",
             "about:blank", "data:text/html,x", "blob:https://kesa.gg/1", "kesa://open/games/orbit",
             "kesa://open/app/signin", "kesa://open/%2e%2e/app/native/x"]
    for i, text in enumerate(extra):
        pathlib.Path(sys.argv[2], f"site-{i:02d}").write_text(text)
PY

# The rules also get inputs past their length limit (8192 bytes).
extra=()
[ "$target" != url ] && extra=(-dict="$root/tests/fuzz/nav.dict" -max_len=8448)
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
exec "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${extra[@]}" \
  -artifact_prefix="$out/findings/" "$out/corpus" "$out/seeds"
