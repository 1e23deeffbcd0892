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
# The prefix is made before CTest asks the first program for its tests, outside the discovery's
# time limit; a first boot that fails (seen once under load) is tried again.
for try in 1 2; do
  tests/support/wine.sh /usr/lib/wine/wine64 "$PWD/build/win-dev/wine-prefix" cmd /c exit 0 >/dev/null 2>&1 && break
  echo "test: the Wine prefix did not come up (try $try)" >&2
done
ctest --preset win-dev
for prefix in wine-prefix wine-prefix-net; do
  WINEPREFIX="$PWD/build/win-dev/$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
done
