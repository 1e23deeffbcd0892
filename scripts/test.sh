#!/usr/bin/env bash
# Sets up what is missing, builds everything with warnings as errors, and runs every test:
# unit tests, then the suites that need a display and the demo site, then the unit tests
# again under the address and thread sanitizers, then the Windows build's tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh dev -DKESA_WERROR=ON

# The sanitizer and Windows trees build while the dev tree's suites run, at idle CPU and disk
# priority: the suites mostly wait on windows, pages and timers, and a build that only takes
# what they leave does not stretch their timings. Two jobs at most, so memory stays that of one
# build.
(
  chrt --idle -p 0 "$BASHPID" >/dev/null 2>&1 || renice -n 19 -p "$BASHPID" >/dev/null
  ionice -c 3 -p "$BASHPID" 2>/dev/null || true
  export CMAKE_BUILD_PARALLEL_LEVEL=2
  for preset in asan tsan win-dev; do scripts/build.sh "$preset" -DKESA_WERROR=ON; done
) >build/other-trees.log 2>&1 &
other_trees=$!
dev_status=0
ctest --preset dev || dev_status=$?
trees_status=0
wait "$other_trees" || trees_status=$?
cat build/other-trees.log
[ "$dev_status" -eq 0 ] || exit "$dev_status"
[ "$trees_status" -eq 0 ] || { echo "test: building the asan, tsan or win-dev tree failed" >&2; exit 1; }

for preset in asan tsan; do
  ctest --preset "$preset"
done
# The Windows build's tests under Wine in scratch prefixes made by this run (the net tests
# have their own); their wineservers end with the run.
rm -rf build/win-dev/wine-prefix build/win-dev/wine-prefix-net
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
