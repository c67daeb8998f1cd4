#!/usr/bin/env bash
# The UUCP lock k450demo takes on com1=tty:, in the system's own lock
# directory, under the name of a pty made for this run alone: a live
# holder's lock refuses the port naming its pid and is left alone; a stale
# one is replaced; the lock, in the HDB form, is gone after Escape, the
# error screen, SIGTERM in the menu and in the test; ,nolock goes without.
. "$(dirname "$0")/lib.sh"
replies "$WORK/replies.txt"
start_sim sim --pty
pty=$SIM_SAYS
lockdir=/run/lock
[ -d "$lockdir" ] || lockdir=/var/lock
lock=$lockdir/LCK..$(readlink -f "$pty" | sed 's|^/dev/||; s|/|_|g')
trap 'rm -f "$lock"; cleanup' EXIT
[ ! -e "$lock" ] || fail "$lock is there before the test"

# A live holder: a process of ours that outlives the run.
sleep 120 &
holder=$!
started "$holder"
printf '%10d\n' "$holder" >"$lock"
run_demo "$KEYS_THREE" "com1=tty:$pty"
[ "$DEMO_STATUS" -eq 2 ] || fail "a locked port gave status $DEMO_STATUS"
grep -q "tty:$pty: locked by process $holder ($lock)" "$WORK/demo.err" || fail "the refusal does not name the holder"
[ "$(cat "$lock")" = "$(printf '%10d' "$holder")" ] || fail "the holder's lock was touched"

# ,nolock: the port is used, the holder's lock left as it was.
run_demo "$KEYS_THREE" "com1=tty:$pty,nolock"
[ "$DEMO_STATUS" -eq 0 ] || fail "tty:,nolock exited with $DEMO_STATUS"
[ "$(cat "$lock")" = "$(printf '%10d' "$holder")" ] || fail ",nolock touched the lock"

# Stale locks: a pid that has ended, and text that names no pid.
bash -c 'exit 0' &
dead=$!
wait "$dead"
for stale in "$(printf '%10d\n' "$dead")" "garbage"; do
  printf '%s\n' "$stale" >"$lock"
  rm -f "$WORK/RDGLOG.TXT"
  run_demo "$KEYS_THREE" "com1=tty:$pty"
  [ "$DEMO_STATUS" -eq 0 ] || fail "a stale lock ($stale) gave status $DEMO_STATUS"
  [ ! -e "$lock" ] || fail "a lock was left after Escape"
done

# The lock while the program runs, and after it has gone: SIGTERM in the
# menu and in mid-test, and the reply time-out's error screen.
# demo_in_background KEYS MACHINE...: sets DEMO_PID.
demo_in_background() {
  printf '%b' "$1" >"$WORK/keys.txt"
  shift
  (cd "$WORK" && exec env K450_MACHINE="mode=host console=headless keys=$WORK/keys.txt screen=$WORK/screen.txt $*" \
    "$K450DEMO" </dev/null >"$WORK/demo.out" 2>"$WORK/demo.err") &
  DEMO_PID=$!
  started "$DEMO_PID"
}
for keys in 'at 60 ESC\n' 'at 0.5 ENTER\n'; do
  demo_in_background "$keys" "com1=tty:$pty"
  wait_for "the lock" test -s "$lock"
  [ "$(cat "$lock")" = "$(printf '%10d' "$DEMO_PID")" ] || fail "the lock is not in the HDB form: $(od -c "$lock")"
  [ "$keys" = 'at 60 ESC\n' ] || wait_for "a logged reply" test -s "$WORK/RDGLOG.TXT"
  kill -TERM "$DEMO_PID"
  status=0
  wait "$DEMO_PID" || status=$?
  [ "$status" -eq 143 ] || fail "SIGTERM gave status $status"
  [ ! -e "$lock" ] || fail "a lock was left after SIGTERM ($keys)"
done

kill "$SIM_PID"
start_sim silent --pty --silent
run_demo "$KEYS_ERROR" "com1=tty:$SIM_SAYS"
[ "$DEMO_STATUS" -eq 0 ] || fail "the error screen's exit gave $DEMO_STATUS"
grep -q 'ERROR: waiting for unit to reply.' "$WORK/screen.txt" || fail "no reply time-out"
silent_lock=$lockdir/LCK..$(readlink -f "$SIM_SAYS" | sed 's|^/dev/||; s|/|_|g')
[ ! -e "$silent_lock" ] || fail "a lock was left after the error screen"
