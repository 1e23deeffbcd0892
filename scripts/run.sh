#!/usr/bin/env bash
# Sets up what is missing, builds Kesa against the bundled demo site, starts the site and
# then Kesa on it. Without a display it starts a virtual one.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh dev
exec scripts/with-demo-site.sh build/dev/kesa "$@"
