#!/usr/bin/env bash
# Builds the optimised preset and runs every benchmark. Each figure is reported next to its
# baseline measured in the same run; compare them as ratios.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh bench
build/bench/bench/kesa_bench --benchmark_min_time=0.5 "$@"
