#!/usr/bin/env bash
# Sets up what is missing, builds everything with warnings as errors, and runs every test:
# unit tests, then the suites that need a display and the demo site, then the unit tests
# again under the address and thread sanitizers, then the Windows build's tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh dev -DKESA_WERROR=ON
ctest --preset dev
for preset in asan tsan; do
  scripts/build.sh "$preset" -DKESA_WERROR=ON
  ctest --preset "$preset"
done
# The Windows build, its tests under Wine in scratch prefixes made by this run (the net tests
# have their own); their wineservers end with the run.
rm -rf build/win-dev/wine-prefix build/win-dev/wine-prefix-net
scripts/build.sh win-dev -DKESA_WERROR=ON
ctest --preset win-dev
for prefix in wine-prefix wine-prefix-net; do
  WINEPREFIX="$PWD/build/win-dev/$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
done
