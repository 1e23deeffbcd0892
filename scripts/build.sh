#!/usr/bin/env bash
# Configures and builds one preset (dev by default). Extra arguments go to the configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-dev}"
shift || true
cmake --preset "$preset" "$@" >/dev/null
cmake --build --preset "$preset"
