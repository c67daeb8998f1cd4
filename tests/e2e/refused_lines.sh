#!/usr/bin/env bash
# Lines that cannot be opened are refused before the program starts, with
# the line, the reason and exit status 2.
. "$(dirname "$0")/lib.sh"

# expect_refused MESSAGE MACHINE...
expect_refused() {
  local message=$1
  shift
  run_demo 'at 0.5 ENTER\n' "$@"
  [ "$DEMO_STATUS" -eq 2 ] || fail "$*: exit status $DEMO_STATUS, not 2"
  grep -qF "$message" "$WORK/demo.err" || fail "$*: no \"$message\" in: $(cat "$WORK/demo.err")"
  [ ! -e "$WORK/RDGLOG.TXT" ] || fail "$*: a log was made"
}

expect_refused "tty:/dev/k450-missing: No such file or directory" "com1=tty:/dev/k450-missing"

port=$(free_port)
expect_refused "tcp:127.0.0.1:$port: Connection refused" "com1=tcp:127.0.0.1:$port"

"$K450SIM" --pty >"$WORK/sim.out" 2>"$WORK/sim.err" &
started $!
wait_for "k450sim's pty" test -s "$WORK/sim.out"
pty=$(head -1 "$WORK/sim.out")

# A device another program has taken (this script, here).
exec {held}<"$pty"
flock -n "$held" || fail "could not lock $pty"
expect_refused "tty:$pty: Device or resource busy" "com1=tty:$pty"
exec {held}<&-

# A device without permission: as root, a pty as seen by nobody (who must
# reach the run's files: not under a TMPDIR closed to others); otherwise a
# file of ours with no access.
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
if [ "$(id -u)" -eq 0 ]; then
  chmod 0777 "$WORK"
  if as_nobody test -w "$WORK"; then
    K450DEMO_REAL=$K450DEMO
    K450DEMO="$WORK/as-nobody"
    printf '#!/bin/sh\nexec setpriv --reuid=65534 --regid=65534 --clear-groups "%s"\n' "$K450DEMO_REAL" >"$K450DEMO"
    chmod 0755 "$K450DEMO"
    expect_refused "tty:$pty: Permission denied" "com1=tty:$pty"
    K450DEMO=$K450DEMO_REAL
  else
    echo "refused_lines: no run as nobody, who cannot reach $WORK" >&2
  fi
else
  : >"$WORK/locked"
  chmod 000 "$WORK/locked"
  expect_refused "tty:$WORK/locked: Permission denied" "com1=tty:$WORK/locked"
fi
