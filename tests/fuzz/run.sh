#!/usr/bin/env bash
# Builds the URL parser's libFuzzer target with clang (address and undefined-behaviour
# sanitizers) and runs it for SECONDS (300 by default), seeded from the conformance cases.
# Everything lives under build/fuzz; a finding is left in build/fuzz/findings and fails the run.
#   tests/fuzz/run.sh [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${1:-300}"
out="$root/build/fuzz"
mkdir -p "$out/seeds" "$out/corpus" "$out/findings"

sources=("$root/tests/fuzz/url_fuzzer.cpp" "$root/src/base/url.cpp" "$root/src/base/url_host.cpp"
         "$root/src/base/utf8.cpp" "$root/src/base/form.cpp")
binary="$out/url_fuzzer"
if [ ! -x "$binary" ] || [ -n "$(find "${sources[@]}" "$root"/src/base/*.h -newer "$binary")" ]; then
  echo "fuzz: building $binary"
  # shellcheck disable=SC2046
  clang++ -std=c++2b -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined -I"$root/src" "${sources[@]}" $(pkg-config --cflags --libs libidn2) -o "$binary"
fi

# One seed per conformance case: the input, and "\0" and the base when it has one.
python3 - "$root/tests/url/data/urltestdata.json" "$out/seeds" <<'PY'
import json, pathlib, sys
cases = [c for c in json.load(open(sys.argv[1], encoding="utf-8")) if isinstance(c, dict)]
for i, case in enumerate(cases):
    seed = case["input"].encode("utf-8", "surrogatepass")
    if case.get("base") is not None:
        seed += b"\0" + case["base"].encode("utf-8", "surrogatepass")
    pathlib.Path(sys.argv[2], f"case-{i:04d}").write_bytes(seed)
PY

export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
exec "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$out/findings/" "$out/corpus" "$out/seeds"
