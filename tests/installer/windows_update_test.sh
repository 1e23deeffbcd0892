#!/usr/bin/env bash
# Self-update on Windows end to end under Wine, with the debug build's stand-in views: Kesa 0.3.4
# installed by KesaSetup.exe, the demo site on the build's port listing a real 0.3.5 installer
# for Windows, reached over WinHTTP with the build's pinned certificate. Update now, an update at
# close, staged installers changed on disk, and one raced by a program that renames another over
# it. One Wine prefix for the whole run. Runs under tests/support/x-session.sh in a network
# namespace of its own (the site takes the build's port, and the wineserver started here makes
# every socket of the prefix's programs):
#
#   unshare -n sh -c 'ip link set lo up && tests/support/x-session.sh tests/installer/windows_update_test.sh'
#
# KESA_SETUP_034 and KESA_SETUP_035 may name installers built before (tests/support/windows-setups.sh);
# KESA_SWAPPER and KESA_STAND_IN the race's two programs (else the win-dev build's).
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
failures=0
site_pid=
watcher=
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
# Inherited by Kesa, the installer it starts, and the Kesa that one starts.
export KESA_STAND_IN_VIEWS=1
wine=/usr/lib/wine/wine64
cleanup() {
  [ -n "$watcher" ] && kill "$watcher" 2>/dev/null
  /usr/lib/wine/wineserver -k 2>/dev/null
  [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null && wait "$site_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

. "$src/tests/support/checks.sh"

. "$src/tests/support/windows-setups.sh"
swapper=${KESA_SWAPPER:-$src/build/win-dev/tests/kesa_swapper.exe}
stand_in=${KESA_STAND_IN:-$src/build/win-dev/tests/kesa_stand_in_program.exe}
[ -f "$swapper" ] && [ -f "$stand_in" ] || { echo "no $swapper or $stand_in: build the win-dev tests"; exit 1; }
origin_port=$(printf %s "$site" | sed -n 's|^https://[^:]*:\([0-9]*\)$|\1|p')

python3 "$src/site/server.py" --port "${origin_port:-443}" --cert "$src/.demo/cert.pem" --key "$src/.demo/key.pem" \
  --state "$work/site" >"$work/site.out" 2>"$work/site.err" &
site_pid=$!
within 20 test -s "$work/site/ready.json" || { echo "the demo site did not start"; cat "$work/site.err"; exit 1; }
control=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["control_port"])' "$work/site/ready.json")
list() {
  curl -sf -X POST "http://127.0.0.1:$control/__control/release" \
    -d "{\"profile\": \"windows\", \"version\": \"$1\", \"installer_file\": \"$2\"}" >/dev/null
}

# The first Wine program starts the prefix's wineserver here, in this network namespace.
"$wine" wineboot -i >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1

user=$(whoami)
programs="$WINEPREFIX/drive_c/users/$user/AppData/Local/Programs/Kesa"
data="$WINEPREFIX/drive_c/users/$user/AppData/Local/$app_id"
log="$data/kesa.log"
staged="$data/updates/KesaSetup-0.3.5.exe"
# A stand-in for the engine's cookie store in the WebView2 user-data folder: with the stand-in
# views there is no engine to sign in with, so what can be shown is that the folder's files
# outlive the update.
cookies="$data/webview2/EBWebView/Default/Network/Cookies"
uninstall_key="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$app_id"

installed() {
  [ "$("$wine" reg query "$uninstall_key" /v DisplayVersion 2>/dev/null | tr -d '\r' |
    sed -n 's/^ *DisplayVersion *REG_SZ *//p')" = "$1" ]
}
# The log from line $mark on, without time stamps.
mark=1
set_mark() { mark=$(($({ wc -l <"$log"; } 2>/dev/null || echo 0) + 1)); }
since() { tail -n "+$mark" "$log" 2>/dev/null | cut -d' ' -f2-; }
logged() { since | grep -qxF "$1"; }
# What the stand-in site view was given to run: the overlay's cards and toasts.
shown() { since | grep '^stand-in site ran: ' | grep -qF "$1"; }
# Wine's tasklist lists nothing: this prefix's programs are found from Linux, by their Windows
# command lines ("Kesa.exe" as started here, "C:\...\Kesa.exe" as the installer starts it) and
# their prefix.
pids_of() {
  local p
  for p in $(pgrep -f "$1"); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$p"
  done
}
kesa='(^|\\)Kesa\.exe( |$)' setup='\\KesaSetup[^\\]*\.exe'
running() { [ -n "$(pids_of "$1")" ]; }
no_kesa() { ! running "$kesa" && ! running "$setup"; }
# What it saw last is kept, for a failure to show.
kesa_alone() {
  local kesas setups p
  kesas="$(pids_of "$kesa")" setups="$(pids_of "$setup")"
  if [ "$(grep -c . <<<"$kesas")" -eq 1 ] && [ -z "$setups" ]; then rm -f "$work/not-alone"; return 0; fi
  for p in $kesas $setups; do tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null; echo; done >"$work/not-alone"
  return 1
}
# Keeps the command lines of the prefix's installers until stopped, without the Wine loader a
# process may still show while it starts.
watch_installers() {
  : >"$work/installers"
  ( while :; do
      for p in $(pids_of "$setup"); do tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | sed -E 's|^(/[^ ]* )+||; s/ *$//'; echo; done
      sleep 0.1
    done >>"$work/installers" ) &
  watcher=$!
}
stop_watching() { kill "$watcher" 2>/dev/null; wait "$watcher" 2>/dev/null; watcher=; }
# The staged installer's full path, then exactly these arguments.
installer_ran_with() {
  local seen
  seen=$(grep -v '^$' "$work/installers" | sort -u)
  [ "$seen" = "C:\\users\\$user\\AppData\\Local\\$app_id\\updates\\KesaSetup-0.3.5.exe$1" ] || { echo "(seen: $seen)"; false; }
}
nothing_started() { ! since | grep -q '^start '; }
kesa_window() { xdotool search --onlyvisible --name '^Kesa$' 2>/dev/null | head -n 1; }
# Started from its version's folder, as the Start-menu shortcut starts it.
start_kesa() { (cd "$programs/$1" && exec "$wine" Kesa.exe </dev/null >/dev/null 2>&1 &); }
close_kesa() { "$wine" taskkill /im Kesa.exe >/dev/null 2>&1; within 60 no_kesa; }
kill_kesa() { "$wine" taskkill /f /im Kesa.exe >/dev/null 2>&1; within 30 no_kesa; }
# A line typed into the site's stand-in and Enter: what the update card's button sends.
press() {
  local w
  w=$(kesa_window)
  [ -n "$w" ] || return 1
  xdotool windowactivate --sync "$w" mousemove --window "$w" 640 400 click 1 >/dev/null 2>&1
  xdotool type --delay 30 "$1" && xdotool key Return
}
fresh_034() {
  close_kesa
  rm -rf "$data/updates" "$data/version.txt"
  "$wine" "$setup34" /S >/dev/null 2>&1 && installed 0.3.4 && list 0.3.5 "$setup35"
}
# The first check comes 10 s after the start; the download and its check follow.
ready() { within 90 logged "update 0.3.5 ready"; }

# 1. Update now: the installer runs with /S /UPDATE /R, and 0.3.5 comes up with the data kept.
check "0.3.4 installs silently" fresh_034
mkdir -p "$(dirname "$cookies")"
echo "kesa_session=kept" >"$cookies"
set_mark
start_kesa 0.3.4
check "0.3.4 starts" within 60 logged "start 0.3.4 on windows"
check "the first check sees 0.3.5" within 60 logged "update check: latest is 0.3.5"
check "update 0.3.5 ready" ready
check "the card offers it" within 10 shown '"update":{"version":"0.3.5"'
check "the staged installer is the listed one" cmp -s "$staged" "$setup35"
set_mark
watch_installers
check "Update now is pressed" press native/update-now
check "the card turns busy" within 10 shown '"busy":true'
check "0.3.5 comes up" within 120 logged "start 0.3.5 on windows"
check "with the toast: Kesa is updated" within 30 shown '"toast":"Kesa is updated to version 0.3.5."'
check "0.3.5 is installed" installed 0.3.5
check "from its own folder, 0.3.4's gone" sh -c "[ -f '$programs/0.3.5/Kesa.exe' ] && [ ! -e '$programs/0.3.4' ]"
check "the installer has ended, one Kesa runs" within 60 kesa_alone
stop_watching
check "the staged installer ran with /S /UPDATE /R" installer_ran_with " /S /UPDATE /R"
check "the WebView2 folder's cookies are still there" grep -qx "kesa_session=kept" "$cookies"
check "the staged update is cleared" within 10 test ! -e "$data/updates"

# 2. At close: the installer runs without /R, nothing starts, the next start is 0.3.5.
check "0.3.4 again" fresh_034
set_mark
start_kesa 0.3.4
check "update 0.3.5 ready (close)" ready
set_mark
watch_installers
close_kesa
check "closing installs 0.3.5" within 120 installed 0.3.5
check "and nothing starts" within 60 no_kesa
stop_watching
check "the staged installer ran with /S /UPDATE" installer_ran_with " /S /UPDATE"
check "no Kesa has logged a start" nothing_started
set_mark
start_kesa 0.3.5
check "the next start is 0.3.5" within 60 logged "start 0.3.5 on windows"
check "with the toast" within 30 shown '"toast":"Kesa is updated to version 0.3.5."'
check "the cookies are still there" grep -qx "kesa_session=kept" "$cookies"

# 3. A staged installer changed on disk is deleted and never started: at Update now, and at
# the next start after a kill.
check "0.3.4 once more" fresh_034
watch_installers
set_mark
start_kesa 0.3.4
check "update 0.3.5 ready (changed at Update now)" ready
printf 'x' >>"$staged"
set_mark
press native/update-now
check "Update now says the update didn't start" within 30 shown '"toast":"The update didn'"'"'t start. Kesa will try again later."'
check "the changed installer is deleted" test ! -e "$staged"
check "0.3.4 still runs" kesa_alone
close_kesa
check "and closing it installs nothing" installed 0.3.4

set_mark
start_kesa 0.3.4
check "the next start finds the record without its installer" within 60 logged "update 0.3.5 found at start doesn't check out"
check "update 0.3.5 ready (changed before a start)" ready
kill_kesa
printf 'x' >>"$staged"
set_mark
start_kesa 0.3.4
check "the changed installer is found at start" within 60 logged "update 0.3.5 found at start doesn't check out"
check "and deleted with its record" test ! -e "$data/updates"
check "0.3.4 opens its window" within 60 logged "window open"
check "and runs alone" kesa_alone
kill_kesa
stop_watching
check "no installer ever started" not grep -q . "$work/installers"
check "0.3.4 stays installed" installed 0.3.4

# 4. A program of the user's keeps renaming another file over the staged installer while Update
# now checks and starts it. Until it finds the file held it puts the checked bytes back (so the
# check passes), then renames a stand-in program over it; started with the installer's
# arguments, the stand-in would write "ran" into its working folder. What starts is the checked
# installer, and the update completes.
check "0.3.4 for the race" fresh_034
set_mark
start_kesa 0.3.4
check "update 0.3.5 ready (raced)" ready
swap="$WINEPREFIX/drive_c/swap"
mkdir -p "$swap"
cp "$setup35" "$swap/genuine0" && cp "$setup35" "$swap/genuine1" && cp "$stand_in" "$swap/swapped"
(exec "$wine" "$swapper" "C:\\users\\$user\\AppData\\Local\\$app_id\\updates\\KesaSetup-0.3.5.exe" 'C:\swap' \
  </dev/null >/dev/null 2>&1) &
swapping=$!
check "the swapper is racing" within 30 grep -sqx racing "$swap/status"
set_mark
press native/update-now
check "0.3.5 comes up though raced" within 120 logged "start 0.3.5 on windows"
check "with the toast (raced)" within 30 shown '"toast":"Kesa is updated to version 0.3.5."'
check "0.3.5 is installed (raced)" installed 0.3.5
check "the installer has ended, one Kesa runs (raced)" within 60 kesa_alone
touch "$swap/stop"
ended() { ! kill -0 "$1" 2>/dev/null; }
check "the swapper ends" within 30 ended "$swapping"
check "it found the staged installer held" grep -qx held "$swap/status"
check "the swapped program never ran" not grep -rlsF --include=ran "kesa stand-in" "$WINEPREFIX/drive_c"

echo "$failures failed"
[ $failures -eq 0 ] || { echo "--- log"; cat "$log" 2>/dev/null; echo "--- install.log"; cat "$data/install.log" 2>/dev/null;
  echo "--- what ran when Kesa was to run alone"; cat "$work/not-alone" 2>/dev/null
  echo "--- what the swapper saw"; cat "$WINEPREFIX/drive_c/swap/status" 2>/dev/null; }
[ $failures -eq 0 ]
