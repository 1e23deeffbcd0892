#!/bin/sh
# on-display.sh WINE_RUNNER WINE PREFIX PROGRAM [ARGS...]: runs the program through the Wine
# runner on this X display. The prefix's wineserver is ended first: its desktop process keeps
# the monitors of the display it was started on (none, for a test without one), and every
# window of the session would be placed on those. Only for tests that run alone.
set -eu
WINEPREFIX=$3 "$(dirname "$2")/wineserver" -k 2>/dev/null || true
WINEPREFIX=$3 "$(dirname "$2")/wineserver" -w 2>/dev/null || true
exec "$@"
