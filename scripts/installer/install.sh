#!/bin/sh
# Kesa's per-user installer. scripts/package.sh packs it with the program into KesaSetup.run,
# which unpacks into a temporary folder and runs it from there with the archive's arguments:
#
#   KesaSetup.run                  asks once on the terminal, then installs
#   KesaSetup.run /S               installs without a question
#   KesaSetup.run /S /UPDATE [/R]  what Kesa runs to update itself: waits (at most 60 s) for the
#                                  Kesa that started it (KESA_PID) to end, installs over the
#                                  installed copy, and with /R starts it again
#   KesaSetup.run /UNINSTALL [/S] [/PURGE]
#                                  removes what it installed; the data folder (log, updates)
#                                  only with /PURGE, or when the user says so on the terminal
#
# Nothing needs root. The program lives in its own folder under XDG_DATA_HOME, one folder per
# version, and "current" (a symbolic link, replaced by rename) says which one runs: a failed
# install leaves the previous one as it was. Every failure is one line on stderr and status 1.
set -u

here=$(pwd)
. "$here/meta"  # APP_ID, VERSION, NAME

fail() {
  echo "KesaSetup: $*" >&2
  exit 1
}

silent=0 update=0 restart=0 uninstall=0 purge=0
for arg in "$@"; do
  case $arg in
    /S) silent=1 ;;
    /UPDATE) update=1 ;;
    /R) restart=1 ;;
    /UNINSTALL) uninstall=1 ;;
    /PURGE) purge=1 ;;
    *) fail "unknown argument $arg (use /S, /UPDATE, /R, /UNINSTALL, /PURGE)" ;;
  esac
done

[ -n "${HOME:-}" ] && [ "${HOME#/}" != "$HOME" ] || fail "HOME is not set to an absolute folder"
data_home=${XDG_DATA_HOME:-}
# The XDG rules ignore a relative XDG_DATA_HOME.
[ -n "$data_home" ] && [ "${data_home#/}" != "$data_home" ] || data_home="$HOME/.local/share"
config_home=${XDG_CONFIG_HOME:-}
[ -n "$config_home" ] && [ "${config_home#/}" != "$config_home" ] || config_home="$HOME/.config"

program_root="$data_home/$APP_ID-program"  # apart from the app's data folder "$data_home/$APP_ID"
data_folder="$data_home/$APP_ID"
bin_link="$HOME/.local/bin/kesa"
applications="$data_home/applications"
entry_name="$APP_ID.desktop"
entry="$applications/$entry_name"
icons="$data_home/icons/hicolor"
mimeapps="$config_home/mimeapps.list"
created="$program_root/created"  # what the first install made, so uninstalling leaves nothing

ask() {
  [ -t 0 ] || fail "no terminal to ask on: run it with /S"
  printf '%s ' "$1"
  read -r answer || answer=
  case $answer in [Yy]*) return 0 ;; *) return 1 ;; esac
}

# The version installed now, or nothing.
installed_version() {
  [ -f "$program_root/current/version" ] && cat "$program_root/current/version"
}

# Three numbers compared as numbers: is $1 newer than $2?
newer_than() {
  old_ifs=$IFS
  IFS=.
  set -- $1 $2
  IFS=$old_ifs
  [ "$1" -ne "$4" ] && { [ "$1" -gt "$4" ]; return; }
  [ "$2" -ne "$5" ] && { [ "$2" -gt "$5" ]; return; }
  [ "$3" -gt "$6" ]
}

# Records a path the first install is about to make, so /UNINSTALL removes it again.
note_new() {
  [ -e "$1" ] || [ -L "$1" ] || echo "$1" >>"$created.new"
}

# The folders missing on the way to $1, outermost first.
missing_dirs() {
  d=$1
  while [ ! -d "$d" ]; do
    echo "$d"
    d=$(dirname "$d")
  done | tac
}

make_dir() {
  missing_dirs "$1" | while IFS= read -r m; do note_new "$m"; done
  mkdir -p "$1" || fail "couldn't make the folder $1"
}

# The Kesa that started an update: it must be gone before the new one starts, or the new one
# would hand its window over to it. A process that has ended but not been reaped counts as
# gone, and so does a new process that got the same number.
wait_for_kesa() {
  pid=${KESA_PID:-}
  case $pid in '' | *[!0-9]*) return 0 ;; esac
  first=
  tries=0
  while [ $tries -lt 600 ]; do
    stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 0
    stat=${stat##*) }
    set -- $stat
    state=$1
    started=${20}
    [ "$state" = Z ] && return 0
    [ -z "$first" ] && first=$started
    [ "$started" = "$first" ] || return 0
    sleep 0.1
    tries=$((tries + 1))
  done
  fail "Kesa (process $pid) is still running after 60 seconds"
}

# Names every library the program needs that this system lacks, with its Debian package.
check_libraries() {
  missing=$(ldd "$here/kesa" 2>/dev/null | sed -n 's/^[[:space:]]*\([^[:space:]]*\) => not found.*/\1/p' | sort -u)
  [ -z "$missing" ] && return 0
  named=
  for lib in $missing; do
    package=$(sed -n "s/^$lib //p" "$here/libraries" | head -n 1)
    named="$named${named:+, }$lib (${package:-package unknown})"
  done
  fail "Kesa needs libraries this system lacks: $named; install their packages with apt and run this again"
}

lock() {
  mkdir -p "$program_root" || fail "couldn't make the folder $program_root"
  exec 9>"$program_root/lock" || fail "couldn't open $program_root/lock"
  flock -w 120 9 || fail "another Kesa installer is still running"
}

# Replaces (or makes) a symbolic link in one step.
switch_link() {
  ln -s "$1" "$2.new.$$" && mv -T "$2.new.$$" "$2" || {
    rm -f "$2.new.$$"
    fail "couldn't point $2 at $1"
  }
}

write_entry() {
  tmp="$entry.new.$$"
  cat >"$tmp" <<EOF || fail "couldn't write $entry"
[Desktop Entry]
Type=Application
Name=$NAME
Comment=Every Kesa game in its own window
Exec="$program_root/current/kesa" %u
Icon=$APP_ID
Terminal=false
Categories=Game;
StartupWMClass=$APP_ID
StartupNotify=true
MimeType=x-scheme-handler/kesa;
EOF
  mv -f "$tmp" "$entry" || fail "couldn't write $entry"
}

install_icons() {
  for icon in "$here"/icons/hicolor/*/apps/kesa.*; do
    size=$(basename "$(dirname "$(dirname "$icon")")")
    ext=${icon##*.}
    make_dir "$icons/$size/apps"
    note_new "$icons/$size/apps/$APP_ID.$ext"
    cp -f "$icon" "$icons/$size/apps/$APP_ID.$ext" || fail "couldn't copy the icon to $icons/$size/apps"
  done
}

register_scheme() {
  if command -v update-desktop-database >/dev/null 2>&1; then
    note_new "$applications/mimeinfo.cache"
    update-desktop-database -q "$applications" 2>/dev/null || true
  fi
  if command -v xdg-mime >/dev/null 2>&1; then
    make_dir "$config_home"
    note_new "$mimeapps"
    xdg-mime default "$entry_name" x-scheme-handler/kesa || fail "couldn't make Kesa the handler of kesa: links"
  fi
}

start_kesa() {
  unset KESA_PID
  # 9>&-: the installers' lock stays with this installer; Kesa holding it would keep every later
  # installer waiting for as long as it runs.
  setsid -f "$program_root/current/kesa" </dev/null >/dev/null 2>&1 9>&- || fail "couldn't start Kesa"
}

# The command, the menu entry, the icons and the kesa: handler, where they are Kesa's.
remove_integration() {
  case $(readlink "$bin_link" 2>/dev/null) in "$program_root"/*) rm -f "$bin_link" ;; esac
  rm -f "$entry" "$icons"/*/apps/"$APP_ID".*
  if [ -f "$mimeapps" ]; then
    sed -i "/^x-scheme-handler\/kesa=$entry_name;\{0,1\}\$/d" "$mimeapps"
  fi
  if command -v update-desktop-database >/dev/null 2>&1 && [ -d "$applications" ]; then
    update-desktop-database -q "$applications" 2>/dev/null || true
  fi
}

# What the first install made ($1, newest first) and nobody has filled since.
remove_made() {
  printf '%s\n' "$1" | while IFS= read -r path; do
    case $path in
      '') ;;
      "$mimeapps") [ "$(grep -cv -e '^\[Default Applications\]$' -e '^$' "$path" 2>/dev/null)" = 0 ] && rm -f "$path" ;;
      "$applications/mimeinfo.cache")
        ls "$applications"/*.desktop >/dev/null 2>&1 || rm -f "$path" ;;
      *) [ -d "$path" ] && rmdir "$path" 2>/dev/null ;;
    esac
  done
}

do_install() {
  check_libraries
  if [ $silent -eq 0 ]; then
    ask "Install $NAME $VERSION for $(id -un) into $program_root, with the command $bin_link and a menu entry? [y/N]" ||
      fail "nothing installed"
  fi
  [ $update -eq 1 ] && wait_for_kesa
  first_install=0
  [ -d "$program_root" ] || first_install=1
  made_before_lock=$(missing_dirs "$program_root")
  lock
  # A failed first install takes with it all it made (a menu entry without a program would stay
  # in the menu); any other leaves "current" as it was.
  trap 'rm -rf "$program_root/versions/.new.$$"
    if [ $first_install -eq 1 ] && [ ! -e "$program_root/current" ]; then
      made=$(tac "$created.new" 2>/dev/null)
      remove_integration
      rm -rf "$program_root"
      remove_made "$made"
    fi
    rm -f "$created.new"' EXIT
  : >"$created.new"
  [ -n "$made_before_lock" ] && echo "$made_before_lock" >>"$created.new"

  # Checked again under the lock: another installer may have finished meanwhile.
  now=$(installed_version || true)
  if [ "$now" = "$VERSION" ]; then
    skip=1
  elif [ $update -eq 1 ] && [ -n "$now" ] && newer_than "$now" "$VERSION"; then
    skip=1
  else
    skip=0
  fi

  if [ -L "$bin_link" ] || [ ! -e "$bin_link" ]; then
    case $(readlink "$bin_link" 2>/dev/null || echo "$program_root/") in
      "$program_root"/*) ;;
      *) fail "$bin_link exists and is not Kesa's" ;;
    esac
  else
    fail "$bin_link exists and is not Kesa's"
  fi

  if [ $skip -eq 0 ]; then
    mkdir -p "$program_root/versions" || fail "couldn't make the folder $program_root/versions"
    folder="$program_root/versions/.new.$$"
    mkdir "$folder" && cp "$here/kesa" "$folder/kesa" && chmod 755 "$folder/kesa" &&
      printf '%s' "$VERSION" >"$folder/version" || fail "couldn't copy Kesa into $program_root"
    name=$VERSION
    [ -e "$program_root/versions/$name" ] && name="$VERSION-$$"
    mv -T "$folder" "$program_root/versions/$name" || fail "couldn't copy Kesa into $program_root"
  fi

  make_dir "$(dirname "$bin_link")"
  make_dir "$applications"
  install_icons
  note_new "$entry"
  write_entry
  note_new "$bin_link"
  switch_link "$program_root/current/kesa" "$bin_link"
  register_scheme

  if [ $skip -eq 0 ]; then
    # The one step that changes which Kesa runs.
    switch_link "versions/$name" "$program_root/current"
    for old in "$program_root"/versions/*; do
      [ "$old" = "$program_root/versions/$name" ] || rm -rf "$old"
    done
  fi
  [ -f "$created" ] || mv "$created.new" "$created"
  trap - EXIT
  rm -f "$created.new"
  [ $restart -eq 1 ] && start_kesa
  exit 0
}

do_uninstall() {
  [ -d "$program_root" ] || fail "Kesa is not installed for $(id -un)"
  if [ $silent -eq 0 ]; then
    ask "Remove $NAME from $program_root, with its menu entry and command? [y/N]" || fail "nothing removed"
    [ $purge -eq 1 ] || ! ask "Also remove your Kesa data (the log and downloaded updates) in $data_folder? [y/N]" ||
      purge=1
  fi
  lock
  remove_integration
  [ $purge -eq 1 ] && rm -rf "$data_folder"
  made=$(tac "$created" 2>/dev/null)
  rm -rf "$program_root"
  remove_made "$made"
  exit 0
}

if [ $uninstall -eq 1 ]; then
  do_uninstall
else
  do_install
fi
