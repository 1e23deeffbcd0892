#!/usr/bin/env bash
# Sets up what is missing, builds everything with warnings as errors, and runs every test:
# unit tests, then the suites that need a display and the demo site, then the unit tests
# again under the address and thread sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh dev -DKESA_WERROR=ON
ctest --preset dev
for preset in asan tsan; do
  scripts/build.sh "$preset" -DKESA_WERROR=ON
  ctest --preset "$preset"
done
