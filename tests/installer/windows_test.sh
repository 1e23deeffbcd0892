#!/usr/bin/env bash
# KesaSetup.exe end to end under Wine, with the debug build's stand-in views in place of the web
# engine: a silent install, the kesa scheme as Windows would run it, one copy per session, an
# update that waits for the running copy, an installer stopped half-way, the uninstaller, and
# an install folder of the user's own.
# Runs under tests/support/x-session.sh:
#
#   tests/support/x-session.sh tests/installer/windows_test.sh
#
# KESA_SETUP_034 and KESA_SETUP_035 may name installers built before; otherwise they are built
# here with scripts/package.sh --target windows --preset win-dev.
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
failures=0
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
wine=/usr/lib/wine/wine64
cleanup() {
  /usr/lib/wine/wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

. "$src/tests/support/checks.sh"

. "$src/tests/support/windows-setups.sh"

"$wine" wineboot -i >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
# The browser is a recorder, so nothing leaves the test.
printf '#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s/opened-urls"\n' "$work" >"$work/browser"
chmod +x "$work/browser"
"$wine" reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /t REG_SZ /d "$work/browser" /f >/dev/null 2>&1

user=$(whoami)
local_app_data="$WINEPREFIX/drive_c/users/$user/AppData/Local"
programs="$local_app_data/Programs/Kesa"
data="$local_app_data/$app_id"
log="$data/kesa.log"
shortcut="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Kesa.lnk"
scheme='HKCU\Software\Classes\kesa'
uninstall_key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$app_id"

reg_value() {  # reg_value KEY NAME: the value's data, or nothing
  "$wine" reg query "$1" ${2:+/v "$2"} 2>/dev/null | tr -d '\r' |
    sed -n "s/^    ${2:-(Default)}    REG_[A-Z_]*    //p"
}
open_command() { reg_value "$scheme\\shell\\open\\command"; }
switched_to() { [ "$(open_command)" = "$(command_for "$1")" ]; }
command_for() { printf '"C:\\users\\%s\\AppData\\Local\\Programs\\Kesa\\%s\\Kesa.exe" "%%1"' "$user" "$1"; }
logged() { grep -q " $1\$" "$log" 2>/dev/null; }
count() { grep -c " $1\$" "$log" 2>/dev/null; }
kesa_windows() { xdotool search --onlyvisible --name '^Kesa$' 2>/dev/null | wc -l; }
one_window() { [ "$(kesa_windows)" -eq 1 ]; }
no_kesa() { ! "$wine" tasklist 2>/dev/null | grep -qi '^Kesa.exe'; }
# Runs the registered command line for a link, as Windows does when a browser opens one.
open_link() {
  local line exe
  line=$(open_command)
  exe=${line#\"}
  exe=${exe%%\"*}
  KESA_STAND_IN_VIEWS=1 "$wine" "$exe" "$1" </dev/null >/dev/null 2>&1
}
close_kesa() { "$wine" taskkill /im Kesa.exe >/dev/null 2>&1; within 30 no_kesa; }

# 1. A silent install, and what it leaves.
check "0.3.4 installs silently" "$wine" "$setup34" /S
check "the program is in its version's folder" test -f "$programs/0.3.4/Kesa.exe"
check "the WebView2 loader sits beside it" test -f "$programs/0.3.4/WebView2Loader.dll"
check "the scheme's command is the installed program and the link" test "$(open_command)" = "$(command_for 0.3.4)"
check "the scheme is a URL protocol" test "$("$wine" reg query "$scheme" /v 'URL Protocol' 2>/dev/null | grep -c 'URL Protocol')" -eq 1
check "a Start-menu shortcut" test -f "$shortcut"
check "an uninstall entry named Kesa" test "$(reg_value "$uninstall_key" DisplayName)" = Kesa
check "with its version and publisher" test "$(reg_value "$uninstall_key" DisplayVersion)/$(reg_value "$uninstall_key" Publisher)" = 0.3.4/Kesa

# 2. The registered command with a link starts Kesa on that page; later copies hand over.
open_link "kesa://open/games" &
check "the link's command starts Kesa on /games" within 60 logged "stand-in site: $site/games"
check "with one window" within 30 one_window
started=$SECONDS
open_link "kesa://open/games/orbit"
code=$?
check "a second copy ends with 0" test "$code" -eq 0
check "within a few seconds" test $((SECONDS - started)) -le 10
check "and the first copy's site is asked for /games/orbit" within 10 logged "stand-in site: $site/games/orbit"
check "the second copy made no window" test "$(count "window made")" -eq 1
pids=()
for i in $(seq 20); do
  open_link "kesa://open/games/$i" &
  pids+=($!)
done
ended=0
for p in "${pids[@]}"; do wait "$p" && ended=$((ended + 1)); done
check "20 copies at once all hand over and end with 0" test "$ended" -eq 20
check "each link reaches the first copy" within 20 sh -c "[ \$(grep -c ' stand-in site: $site/games/[0-9]*\$' '$log') -eq 20 ]"
check "still one window, one process" sh -c "[ $(kesa_windows) -eq 1 ] && [ \$(grep -c ' window made\$' '$log') -eq 1 ]"

# 3. An update waits for the running Kesa; one stopped before the switch changes nothing.
waits() { [ "$(grep -c 'waiting for the running Kesa to close' "$data/install.log" 2>/dev/null)" -ge "$1" ]; }
"$wine" "$setup35" /S /UPDATE >/dev/null 2>&1 &
installer=$!
check "an update over a running Kesa waits for it" within 30 waits 1
check "without switching" switched_to 0.3.4
"$wine" taskkill /f /im KesaSetup.exe >/dev/null 2>&1
wait "$installer" 2>/dev/null
check "a killed update leaves 0.3.4 registered" switched_to 0.3.4
check "and Kesa 0.3.4 still runs from it" one_window
"$wine" "$setup35" /S /UPDATE >/dev/null 2>&1 &
installer=$!
within 30 waits 2
close_kesa
wait "$installer"
check "once Kesa has closed the update installs and ends with 0" test $? -eq 0
check "and 0.3.5 is registered" switched_to 0.3.5
check "the old version's folder is gone" test ! -e "$programs/0.3.4"

# 4. The uninstaller: program, shortcut and keys go; the data folder stays.
"$wine" "$programs/0.3.5/Uninstall.exe" /S >/dev/null 2>&1
check "the uninstaller removes the scheme" within 30 sh -c "! '$wine' reg query '$scheme' >/dev/null 2>&1"
check "and the uninstall entry" not sh -c "'$wine' reg query '$uninstall_key' >/dev/null 2>&1"
check "and the program folder" within 10 test ! -e "$programs"
check "and the shortcut" test ! -e "$shortcut"
check "and keeps the data folder" test -f "$log"

# 5. A folder of the user's as the install folder (/D=): installs, updates and the uninstaller
# remove only what Kesa put there, never enter a link, and never uninstall a running Kesa.
games="$WINEPREFIX/drive_c/users/$user/Games"
taxes="$WINEPREFIX/drive_c/users/$user/Documents/Taxes"
mkdir -p "$games/Saves" "$games/0.3.3" "$taxes/2025"
for f in "$games/Saves/slot1.sav" "$games/notes.txt" "$games/0.3.3/old.txt" "$taxes/2025/return.txt"; do
  echo mine >"$f"
done
mine() { for f in "$games/Saves/slot1.sav" "$games/notes.txt" "$games/0.3.3/old.txt" "$taxes/2025/return.txt"; do
  [ "$(cat "$f" 2>/dev/null)" = mine ] || return 1; done; }
check "0.3.4 installs into the user's Games folder" "$wine" "$setup34" /S "/D=C:\\users\\$user\\Games"
check "0.3.5 installs over it" "$wine" "$setup35" /S "/D=C:\\users\\$user\\Games"
check "into its version's folder" test -f "$games/0.3.5/Kesa.exe"
check "and 0.3.4's folder is gone" test ! -e "$games/0.3.4"
check "the user's own folders and files stay" mine
# Wine 8 makes no junctions or Windows symbolic links, but shows a link of the host's as one.
rm -rf "$data/updates"
ln -s "$taxes" "$data/updates"
KESA_STAND_IN_VIEWS=1 "$wine" "$games/0.3.5/Kesa.exe" </dev/null >/dev/null 2>&1 &
check "Kesa starts from there" within 60 one_window
check "with its updates folder a link to the user's files, which stay" mine
"$wine" "$games/0.3.5/Uninstall.exe" /S >/dev/null 2>&1
check "uninstalling while Kesa runs stops, saying why" within 30 \
  grep -q "Kesa is running: close it and run the uninstaller again." "$data/install.log"
check "and keeps the uninstall entry" sh -c "'$wine' reg query '$uninstall_key' >/dev/null 2>&1"
check "and the program" test -f "$games/0.3.5/Kesa.exe"
close_kesa
ln -s "$taxes" "$data/kept"
"$wine" "$games/0.3.5/Uninstall.exe" /S /PURGE >/dev/null 2>&1
check "once Kesa has closed the uninstaller removes Kesa's folder" within 30 test ! -e "$games/0.3.5"
check "and the uninstall entry" not sh -c "'$wine' reg query '$uninstall_key' >/dev/null 2>&1"
check "/PURGE removes the data folder's files" test ! -e "$log"
check "and leaves the user's Games folder, and what links in the data folder point to" mine

echo "$failures failed"
[ $failures -eq 0 ] || { echo "--- log"; cat "$log" 2>/dev/null; }
[ $failures -eq 0 ]
