#!/usr/bin/env bash
# Self-update end to end, as a user meets it: Kesa 0.3.4 installed with KesaSetup.run into a
# scratch HOME and started from its installed place, the demo site on the build's own port
# listing a real 0.3.5 installer. Runs under tests/support/x-session.sh, in a network namespace
# of its own (the site takes the build's port):
#
#   unshare -n sh -c 'ip link set lo up && tests/support/x-session.sh tests/installer/update_e2e.sh'
#
# KESA_SETUP_034 and KESA_SETUP_035 may name installers built before; otherwise they are built
# here with scripts/package.sh --preset bench.
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
failures=0
site_pid=
watcher=
cleanup() {
  [ -n "$watcher" ] && kill "$watcher" 2>/dev/null
  pkill -KILL -f "^$work/" 2>/dev/null  # only what runs from the scratch HOME
  [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null && wait "$site_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

. "$src/tests/support/checks.sh"

setup34=${KESA_SETUP_034:-$("$src/scripts/package.sh" --preset bench --version 0.3.4)} || exit 1
setup35=${KESA_SETUP_035:-$("$src/scripts/package.sh" --preset bench --version 0.3.5)} || exit 1
app_id=$(sh "$setup34" --noexec --target "$work/unpacked" >/dev/null && sed -n 's/^APP_ID=//p' "$work/unpacked/meta")
origin_port=$(sed -n 's|.*SITE_ORIGIN = "https://[^:"]*:\([0-9]*\)".*|\1|p' \
  "$src/build/package-bench-0.3.4/generated/build_config.h" 2>/dev/null)
# What ships is built without the test hooks: no environment variable picks its URL opener.
check "the packed program carries no test seam" not grep -a -q -e KESA_URL_OPENER -e KESA_TEST_ "$work/unpacked/kesa"

export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_DATA_HOME XDG_CONFIG_HOME KESA_PID
export XDG_DATA_DIRS="$HOME/.local/share:/usr/share"
data="$HOME/.local/share/$app_id"
program="$HOME/.local/share/$app_id-program"
log="$data/kesa.log"

python3 "$src/site/server.py" --port "${origin_port:-8443}" --cert "$src/.demo/cert.pem" --key "$src/.demo/key.pem" \
  --state "$work/site" >"$work/site.out" 2>"$work/site.err" &
site_pid=$!
within 20 test -s "$work/site/ready.json" || { echo "the demo site did not start"; exit 1; }
control=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["control_port"])' "$work/site/ready.json")
ctl() { curl -sf -X POST "http://127.0.0.1:$control/__control/$1" -d "${2:-{\}}" >/dev/null; }
list() { ctl release "{\"profile\": \"linux\", \"version\": \"$1\", \"installer_file\": \"$2\"}"; }

logged() { grep -q " $1\$" "$log" 2>/dev/null; }
lines_of() { grep -c " $1\$" "$log" 2>/dev/null; }
# Kesa as started from the command or by the installer; never the installer's own shell.
kesa_pids() { pgrep -f "^$HOME/" 2>/dev/null; }
# The app's windows the window manager manages and shows (tooltips and menus are not managed).
windows() {
  local w
  for w in $(xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -o '0x[0-9a-f]*'); do
    xprop -id "$w" WM_CLASS 2>/dev/null | grep -q "\"$app_id\"" &&
      xwininfo -id "$w" 2>/dev/null | grep -q "Map State: IsViewable" && echo $((w))
  done
}
installed() { cat "$program/current/version" 2>/dev/null; }
one_window() { [ "$(windows | wc -l)" -eq 1 ]; }
# Looks at the windows until stopped and keeps the most seen at once in $work/most-windows.
watch_windows() {
  echo 0 >"$work/most-windows"
  ( most=0
    while :; do
      n=$(windows | wc -l)
      [ "$n" -gt "$most" ] && most=$n && echo "$most" >"$work/most-windows"
      [ "$n" -gt 1 ] && for w in $(windows); do echo "window at once: $(xprop -id "$w" WM_NAME _NET_WM_PID | tr "\n" " ")"; done
      sleep 0.1
    done ) &
  watcher=$!
}
exactly_one_window() {
  within 10 grep -qv '^0$' "$work/most-windows"  # the watcher has seen the window too
  kill "$watcher" 2>/dev/null
  wait "$watcher" 2>/dev/null
  [ "$(cat "$work/most-windows")" -eq 1 ]
}
# A toast on screen: over 100 pixels light in every channel at the top middle of the site view,
# under the 36-pixel title bar.
toast_shown() {
  local X Y WIDTH HEIGHT SCREEN WINDOW n
  eval "$(xdotool getwindowgeometry --shell "$1")"
  n=$(import -window root -crop "500x60+$((X + WIDTH / 2 - 250))+$((Y + 36 + 8))" +repage png:- 2>/dev/null |
    convert - -channel RGB -separate -evaluate-sequence min -threshold 78% -format '%[fx:round(mean*w*h)]' info: 2>/dev/null)
  [ "${n:-0}" -gt 100 ]
}

fresh_034() {
  pkill -KILL -f "^$HOME/" 2>/dev/null
  within 10 sh -c "! pgrep -f '^$HOME/' >/dev/null"
  rm -rf "$data"
  sh "$setup34" /S >/dev/null || return 1
  list 0.3.5 "$setup35"
  [ "$(installed)" = 0.3.4 ]
}
start_installed() { setsid -f "$HOME/.local/bin/kesa" </dev/null >/dev/null 2>&1; }
# The first check comes 10 s after start; the download and verification follow.
ready() { within 60 logged "update 0.3.5 ready"; }

# 2. The installed program: kesa: links, and a link opened the desktop's way reaches it.
check "0.3.4 installs silently" fresh_034
check "its entry handles kesa: links" test "$(xdg-mime query default x-scheme-handler/kesa)" = "$app_id.desktop"
ctl release '{"profile": "linux", "version": "0.3.4"}'
start_installed
check "the installed Kesa starts against the demo site" within 30 logged "window open"
check "with one window" within 30 one_window
since=$(curl -sf "http://127.0.0.1:$control/__control/requests?since=0" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)))')
gio open "kesa://open/games/orbit" >/dev/null 2>&1 &
check "gio starts the installed program with the link" within 30 sh -c "[ \$(grep -c ' start 0.3.4 on linux\$' '$log') -eq 2 ]"
check "which hands it to the running Kesa, on /games/orbit" \
  curl -sf "http://127.0.0.1:$control/__control/wait?path=/games/orbit&since=$since&timeout=30" -o /dev/null
check "still one window" one_window
check "and no toast on a first install" not toast_shown "$(windows | head -n 1)"

# 3a. The pill: restarts into 0.3.5.
list 0.3.5 "$setup35"
pkill -KILL -f "^$HOME/"
within 10 sh -c "! pgrep -f '^$HOME/' >/dev/null"
rm -rf "$data"
watch_windows
start_installed
check "after the first check: latest is 0.3.5" within 40 logged "update check: latest is 0.3.5"
check "update 0.3.5 ready" ready
old=$(kesa_pids)
w=$(windows | head -n 1)
if [ -n "$w" ]; then
  eval "$(xdotool getwindowgeometry --shell "$w")"
  # The pill sits left of the three 46-pixel window buttons, 10 pixels from them.
  xdotool mousemove --window "$w" $((WIDTH - 138 - 10 - 30)) 18 click 1
fi
check "the pill restarts into 0.3.5" within 90 logged "start 0.3.5 on linux"
check "the old process is gone" within 30 sh -c "! kill -0 $old 2>/dev/null"
check "0.3.5 opens its window" within 30 logged "window open"
check "one window" within 30 one_window
check "with the toast: Kesa is updated" within 8 toast_shown "$(windows | head -n 1)"
check "exactly one window from 0.3.4's start to 0.3.5's" exactly_one_window
check "installed 0.3.5" test "$(installed)" = 0.3.5
check "the restarted Kesa keeps no installer waiting" flock -n "$program/lock" true

# 3b. Closing the window installs without a restart.
check "0.3.4 again" fresh_034
start_installed
check "update 0.3.5 ready (close)" ready
w=$(windows | head -n 1)
[ -n "$w" ] && xdotool windowactivate --sync "$w" key --clearmodifiers alt+F4
check "closing installs 0.3.5" within 90 sh -c "[ \"\$(cat '$program/current/version' 2>/dev/null)\" = 0.3.5 ]"
# The installer was started without /R: once it has ended nothing of the scratch HOME runs.
check "and nothing starts" within 60 sh -c "! pgrep -f '^$HOME/' >/dev/null"
start_installed
check "the next start is 0.3.5" within 30 logged "start 0.3.5 on linux"

# 3c. Killed after staging: the next start installs before any window.
check "0.3.4 once more" fresh_034
start_installed
check "update 0.3.5 ready (kill)" ready
pkill -KILL -f "^$HOME/"
within 10 sh -c "! pgrep -f '^$HOME/' >/dev/null"
before_windows=$(lines_of "window open")
watch_windows
start_installed
check "found at start: installing it" within 30 logged "update 0.3.5 found at start: installing it"
check "closing to install the update" within 30 logged "closing to install the update"
check "0.3.5 comes up" within 90 logged "start 0.3.5 on linux"
check "no window of 0.3.4 after the kill" \
  awk '/ start 0.3.4 on linux$/ {n++} / start 0.3.5 on linux$/ {n=0} n==2 && / window open$/ {bad=1} END {exit bad}' "$log"
check "one window open" within 30 one_window
check "exactly one window from the start after the kill to 0.3.5's" exactly_one_window
echo "(window open lines: $before_windows before the restart)"

echo "$failures failed"
[ $failures -eq 0 ] || { echo "--- log"; cat "$log" 2>/dev/null; }
[ $failures -eq 0 ]
