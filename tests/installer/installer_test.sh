#!/usr/bin/env bash
# The per-user installer in a scratch HOME, packed around a stand-in program (a small ELF that
# records how it was started), so it runs without a display or an optimised build:
#   tests/installer/installer_test.sh
set -uo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
app_id=test.kesa.desktop
failures=0

. "$(dirname "$0")/../support/checks.sh"

# The stand-in: appends its arguments and KESA_PID to $HOME/started, then lives a moment.
cat >"$work/stand_in.c" <<'EOF'
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
int main(int argc, char** argv) {
  char path[4096];
  snprintf(path, sizeof path, "%s/started", getenv("HOME"));
  FILE* f = fopen(path, "a");
  fprintf(f, "%s args=%d pid=%s\n", VERSION, argc - 1, getenv("KESA_PID") ? getenv("KESA_PID") : "-");
  fclose(f);
  return 0;
}
EOF
# A program that needs a library this system does not have.
echo 'int kesa_gone(void) { return 1; }' >"$work/gone.c"
echo 'int kesa_gone(void); int main(void) { return kesa_gone(); }' >"$work/needs_gone.c"
gcc -shared -fPIC -o "$work/libkesagone.so" "$work/gone.c" &&
  gcc -o "$work/needs_gone" "$work/needs_gone.c" -L"$work" -lkesagone && rm "$work/libkesagone.so" || exit 1

pack() {  # pack VERSION [PROGRAM]: prints the installer's path
  local version=$1 stage="$work/stage-$1-$RANDOM"
  mkdir -p "$stage/icons"
  if [ -n "${2:-}" ]; then cp "$2" "$stage/kesa"; else gcc -DVERSION="\"$version\"" -o "$stage/kesa" "$work/stand_in.c"; fi
  cp -r "$src/icons/hicolor" "$stage/icons/"
  cp "$src/scripts/installer/install.sh" "$stage/install.sh"
  printf 'APP_ID=%s\nVERSION=%s\nNAME=Kesa\n' "$app_id" "$version" >"$stage/meta"
  echo "libkesagone.so libkesagone1" >"$stage/libraries"
  makeself --nox11 --quiet "$stage" "$work/KesaSetup-$version-$RANDOM.run" "Kesa $version" /bin/sh ./install.sh >/dev/null
  ls -t "$work"/KesaSetup-"$version"-*.run | head -n 1
}

v34=$(pack 0.3.4)
v35=$(pack 0.3.5)
broken=$(pack 0.3.6 "$work/needs_gone")

export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_DATA_HOME XDG_CONFIG_HOME KESA_PID
export XDG_DATA_DIRS="$HOME/.local/share:/usr/share"
before=$(cd "$HOME" && find . | sort)
program="$HOME/.local/share/$app_id-program"
entry="$HOME/.local/share/applications/$app_id.desktop"
run() { sh "$@" >"$work/out" 2>"$work/err"; }  # through sh, as Kesa starts it
run_for() { local pid=$1; shift; KESA_PID=$pid sh "$@" >"$work/out" 2>"$work/err"; }  # started by process $1

# Install.
check "a silent install succeeds" run "$v34" /S
check "kesa is on the path" test -x "$HOME/.local/bin/kesa"
check "the command runs the installed 0.3.4" sh -c "'$HOME/.local/bin/kesa' && grep -q '^0.3.4 args=0' '$HOME/started'"
check "the program is its own folder beside the data folder" test -f "$program/current/kesa" -a ! -e "$HOME/.local/share/$app_id"
check "current is a link to the version" test "$(readlink "$program/current")" = versions/0.3.4
check "the desktop entry names the program by its absolute path" grep -qx "Exec=\"$program/current/kesa\" %u" "$entry"
check "the entry handles kesa: links" grep -qx "MimeType=x-scheme-handler/kesa;" "$entry"
check "the entry's window class is the app id" grep -qx "StartupWMClass=$app_id" "$entry"
check "the icons are in hicolor" test -f "$HOME/.local/share/icons/hicolor/128x128/apps/$app_id.png"
check "xdg-mime names the entry for kesa: links" \
  test "$(xdg-mime query default x-scheme-handler/kesa 2>/dev/null)" = "$app_id.desktop"
rm -f "$HOME/started"

# Update: waits for the Kesa that started it, then restarts the new one.
sleep 2 &
parent=$!
t0=$(date +%s%N)
check "an update waiting for its Kesa succeeds" run_for $parent "$v35" /S /UPDATE /R
t1=$(date +%s%N)
check "it waited for that process to end" test $(((t1 - t0) / 1000000)) -ge 1500
wait $parent
check "current switched to 0.3.5, the old folder is gone" \
  test "$(readlink "$program/current")" = versions/0.3.5 -a ! -e "$program/versions/0.3.4"
for _ in $(seq 100); do [ -s "$HOME/started" ] && break; sleep 0.1; done
check "/R started the new version, without the parent's number" grep -qx "0.3.5 args=0 pid=-" "$HOME/started"
rm -f "$HOME/started"

# An update never goes backwards, and a Kesa that has ended but is not reaped counts as ended.
sh -c 'exit 0' &
zombie=$!  # not waited for until after the installer
check "an older installer with /UPDATE leaves the newer one" run_for $zombie "$v34" /S /UPDATE
wait $zombie
check "still 0.3.5" test "$(cat "$program/current/version")" = 0.3.5
check "without /R nothing starts" test ! -e "$HOME/started"

# Two installers at once: one installs, the other finds it done under the lock.
run "$v34" /S
sh "$v35" /S >/dev/null 2>&1 &
first=$!
sh "$v35" /S >/dev/null 2>&1
second=$?
wait $first
check "both end well" test $? -eq 0 -a $second -eq 0
check "one version folder" test "$(ls "$program/versions")" = 0.3.5

# Failures: one line on stderr, a non-zero status, the previous install as it was.
run "$broken" /S
code=$?
check "a missing library fails" test $code -ne 0
check "naming the library and its package" grep -q "libkesagone.so (libkesagone1)" "$work/err"
check "in one line" test "$(wc -l <"$work/err")" -eq 1
check "and installs nothing" test "$(cat "$program/current/version")" = 0.3.5
echo "not ours" >"$work/foreign" && rm "$HOME/.local/bin/kesa" && cp "$work/foreign" "$HOME/.local/bin/kesa"
run "$v34" /S
check "a kesa command of someone else's is left alone" \
  sh -c "test $? -ne 0 && grep -q 'is not Kesa' '$work/err' && test \"\$(cat '$program/current/version')\" = 0.3.5"
rm "$HOME/.local/bin/kesa" && ln -s "$program/current/kesa" "$HOME/.local/bin/kesa"
run "$v34"
check "without /S and without a terminal it asks nobody and installs nothing" \
  sh -c "test $? -ne 0 && grep -q 'run it with /S' '$work/err' && test \"\$(cat '$program/current/version')\" = 0.3.5"
run "$v34" /X
check "an unknown argument fails" grep -q "unknown argument /X" "$work/err"

# Uninstall: the data folder stays unless asked for.
mkdir -p "$HOME/.local/share/$app_id" && echo log >"$HOME/.local/share/$app_id/kesa.log"
check "uninstall succeeds" run "$v34" /UNINSTALL /S
check "the data folder stays" test -f "$HOME/.local/share/$app_id/kesa.log"
check "xdg-mime no longer names it" test -z "$(xdg-mime query default x-scheme-handler/kesa 2>/dev/null)"
export HOME="$work/home2"
mkdir -p "$HOME"
run "$v34" /S && mkdir -p "$HOME/.local/share/$app_id/updates" && run "$v34" /UNINSTALL /S /PURGE
after=$(cd "$HOME" && find . | sort)
check "install then uninstall with /PURGE leaves nothing behind" test "$before" = "$after"
[ "$before" = "$after" ] || diff <(echo "$before") <(echo "$after")

# A first install that fails at its last step takes all it made with it: no menu entry, command
# or icon is left without a program.
export HOME="$work/home3"
mkdir -p "$HOME" "$work/failing"
printf '#!/bin/sh\nexit 1\n' >"$work/failing/xdg-mime" && chmod +x "$work/failing/xdg-mime"
PATH="$work/failing:$PATH" run "$v34" /S
code=$?
after=$(cd "$HOME" && find . | sort)
check "a first install failing at its last step fails" test $code -ne 0
check "and leaves nothing behind" test "$before" = "$after"
[ "$before" = "$after" ] || diff <(echo "$before") <(echo "$after")

echo "$failures failed"
[ $failures -eq 0 ]
