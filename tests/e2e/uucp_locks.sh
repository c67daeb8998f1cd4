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

# ser2net locks a port under the name it was given, here a socat link to a
# pty: k450demo takes that name's lock too, beside the pty's, so that each
# keeps the other off, whichever comes first.
pty_pair
link_lock=$lockdir/$(printf 'LCK..%s' "$WORK/ttyA" | sed 's|/|_|g')
node_lock=$lockdir/LCK..$(readlink -f "$WORK/ttyA" | sed 's|^/dev/||; s|/|_|g')
trap 'rm -f "$lock" "$link_lock" "$node_lock"; cleanup' EXIT
start_ser2net() {
  cat >"$WORK/ser2net.yaml" <<YAML
%YAML 1.1
---
connection: &raw
  accepter: tcp,127.0.0.1,$1
  connector: serialdev,$WORK/ttyA,19200n81,local
YAML
  ser2net -n -d -c "$WORK/ser2net.yaml" -P "$WORK/ser2net.pid" >"$WORK/ser2net.err" 2>&1 &
  SERVER_PID=$!
}
serve_on_free_port start_ser2net
# ser2net_client: connects, prints what ser2net says first (if anything
# within a second), and holds the connection until it is killed.
ser2net_client() {
  exec /usr/bin/python3 -c '
import socket, sys, time
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
s.settimeout(1)
try:
    sys.stdout.write(s.recv(200).decode(errors="replace")); sys.stdout.flush()
except socket.timeout:
    pass
time.sleep(120)' "$PORT"
}

# ser2net first, holding the link while a client is connected.
ser2net_client >"$WORK/client.out" &
client=$!
started "$client"
wait_for "ser2net's lock on the link" test -s "$link_lock"
run_demo "$KEYS_THREE" "com1=tty:$WORK/ttyA"
[ "$DEMO_STATUS" -eq 2 ] || fail "the port ser2net holds gave status $DEMO_STATUS"
# (A refusal is folded to 80 columns.)
tr '\n' ' ' <"$WORK/demo.err" | tr -s ' ' |
  grep -qF "tty:$WORK/ttyA: locked by process $SERVER_PID ($link_lock)" || fail "the refusal does not name ser2net's lock"
kill "$client"
wait "$client" 2>/dev/null || true
wait_for "ser2net to let the link go" test ! -e "$link_lock"

# k450demo first: ser2net's client is turned away; SIGHUP takes both locks.
demo_in_background 'at 60 ESC\n' "com1=tty:$WORK/ttyA"
wait_for "both locks" test -s "$node_lock" -a -s "$link_lock"
[ "$(cat "$link_lock")" = "$(printf '%10d' "$DEMO_PID")" ] || fail "the link's lock is not ours: $(cat "$link_lock")"
ser2net_client >"$WORK/client.out" &
client=$!
started "$client"
wait_for "ser2net to answer" test -s "$WORK/client.out"
grep -q "already in use" "$WORK/client.out" || fail "ser2net opened the port k450demo holds: $(cat "$WORK/client.out")"
kill -HUP "$DEMO_PID"
status=0
wait "$DEMO_PID" || status=$?
[ "$status" -eq 129 ] || fail "SIGHUP gave status $status"
[ ! -e "$node_lock" ] && [ ! -e "$link_lock" ] || fail "a lock was left after SIGHUP"
