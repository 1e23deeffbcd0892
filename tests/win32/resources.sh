#!/bin/sh
# resources.sh WINDRES EXE VERSION: the program's resources hold its manifest (common controls
# 6, per-monitor DPI v2, UTF-8 code page), its icon and the version it was built as.
set -eu
rc=$("$1" -i "$2" -O rc)
fail() { echo "FAIL: $1" >&2; exit 1; }
manifest=$(printf '%s\n' "$rc" | sed -n '/RT_MANIFEST/,/^END/p' | tr -d '\n' | sed 's/""/"/g; s/"  *"//g; s/\\n//g')
[ -n "$manifest" ] || fail "no manifest"
printf '%s' "$manifest" | grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' || fail "no common controls 6 in the manifest"
printf '%s' "$manifest" | grep -q '<dpiAwareness[^>]*>PerMonitorV2<' || fail "no per-monitor DPI v2 in the manifest"
printf '%s' "$manifest" | grep -q '<activeCodePage[^>]*>UTF-8<' || fail "no UTF-8 code page in the manifest"
printf '%s\n' "$rc" | grep -q '^1 14 /\* RT_GROUP_ICON \*/' || fail "no icon 1"
printf '%s\n' "$rc" | grep -q "VALUE \"ProductVersion\", \"$3\"" || fail "no version $3 in the version information"
echo ok
