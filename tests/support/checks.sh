# The helpers the end-to-end test scripts share; sourced, with `failures` counted by the script.

check() {  # check NAME COMMAND...
  if "${@:2}"; then echo "ok - $1"; else echo "FAILED - $1"; failures=$((failures + 1)); fi
}
not() { ! "$@"; }
# waits (at most $1 seconds) until the command succeeds
within() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.2
  done
}
