#!/bin/sh
# Runs a Windows program under Wine for CTest: wine.sh WINE PREFIX PROGRAM [ARGS...].
# The first call makes the scratch prefix and starts the one wineserver the run shares; both
# with their output sent elsewhere, since a Wine service holding CTest's pipe hangs CTest.
set -eu
wine=$1 prefix=$2
shift 2
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
wineserver="$(dirname "$wine")/wineserver"
mkdir -p "$(dirname "$prefix")"
# Everything started under the lock closes its descriptor first: a wineserver or Wine service
# holding it would hold the lock for as long as it lives.
(
  flock 9
  if [ ! -f "$prefix/.kesa-ready" ]; then
    rm -rf "$prefix"
    "$wine" wineboot -i 9>&-
    # No crash dialog, and no real browser: the prefix's browser is a recorder that only
    # writes the address it was given beside the prefix.
    "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f 9>&-
    printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s/opened-urls"\n' "$prefix" > "$prefix/browser-recorder"
    chmod +x "$prefix/browser-recorder"
    "$wine" reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /t REG_SZ /d "$prefix/browser-recorder" /f 9>&-
    touch "$prefix/.kesa-ready"
  fi
  # A program's sockets are made by the wineserver, in the server's network namespace: one of
  # this prefix left running in another namespace (an earlier run's) is ended first.
  for pid in $(pgrep -x 'wineserver(64)?'); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix" &&
      [ "$(readlink "/proc/$pid/ns/net")" != "$(readlink /proc/self/ns/net)" ]; then
      "$wineserver" -k 9>&- || true
      "$wineserver" -w 9>&- || true
    fi
  done
  # Kept for a minute after the last program ends, so the run's programs share it. When it is
  # new, wineboot starts the prefix's services here, where their output goes nowhere.
  if "$wineserver" -p60 9>&-; then
    "$wine" wineboot 9>&-
  fi
) 9>"$prefix.lock" </dev/null >/dev/null 2>&1
exec "$wine" "$@"
