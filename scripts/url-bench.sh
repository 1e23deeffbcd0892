#!/usr/bin/env bash
# Runs the URL parser's benchmarks (optimised build) and Node's built-in URL over the same
# conformance inputs in one run, and prints URLs per second for both and the ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh bench
exec node bench/url_bench.mjs build/bench/bench/kesa_bench "$PWD/tests/url/data" build/bench
