#!/usr/bin/env bash
# k450demo on com1=tty:LINK, LINK a symlink to the pty k450sim serves, as
# /dev/serial/by-id/ names an adapter. The pty goes and a new one takes its
# name in mid-test, as a USB adapter pulled out and put back does:
# - back after 0.3 s, inside the program's pause: the test carries on, and
#   the log holds every reply both instruments sent, in order, once each;
# - back after 8 s: the request waits for CTS past the program's 5 s, which
#   ends on its time-out screen; the program then leaves cleanly;
# - k450sim --tty and k450demo at the two ends of a socat pty pair that
#   restarts in the pause: both reopen, and the test carries on.
. "$(dirname "$0")/lib.sh"
replies "$WORK/replies.txt"
link=$WORK/ttyLINK

# repoint TARGET: moves LINK to TARGET in one rename.
repoint() {
  ln -s "$1" "$link.new"
  mv -T "$link.new" "$link"
}

# replug AFTER SECONDS: once k450sim has sent its AFTERth reply (and the
# reply has had time to cross), stops it and, SECONDS later, points LINK at
# a fresh k450sim's pty. The fresh one is made first, so that it cannot
# take the old one's number; the link goes before the old pty does, as
# udev takes an adapter's link away: a link left to a freed pty number
# would lead to whatever pty takes the number next.
replug() {
  start_sim sim2 --pty
  wait_for "reply $1" grep -q " reply $1 " "$WORK/sim.err"
  sleep 0.2
  rm "$link"
  kill "$first"
  sleep "$2"
  repoint "$SIM_SAYS"
}

start_sim sim --pty
first=$SIM_PID
repoint "$SIM_SAYS"
(replug 3 0.3) &
started $!
DEMO_ARGS=2 run_demo 'at 0.5 ENTER\non 17 "logged 5 entrys" ESC\n' "com1=tty:$link"
[ "$DEMO_STATUS" -eq 0 ] || fail "k450demo exited with $DEMO_STATUS"
[ "$(log_lines | wc -l)" -ge 5 ] || fail "the test did not carry on"
{ sent_by_sim "$WORK/sim.err"; sent_by_sim "$WORK/sim2.err"; } >"$WORK/sent.txt"
[ "$(sent_by_sim "$WORK/sim.err" | wc -l)" -eq 3 ] || fail "the first k450sim sent other than 3 replies"
diff <(log_lines) "$WORK/sent.txt" || fail "the log is not what the two instruments sent, in order"
grep -q "tty:$link: line gone" "$WORK/demo.err" || fail "no note that the line went"
grep -q "tty:$link: line back" "$WORK/demo.err" || fail "no note that the line came back"

# The long outage.
rm -f "$WORK/RDGLOG.TXT" "$WORK"/sim.* "$WORK"/sim2.*
start_sim sim --pty
first=$SIM_PID
repoint "$SIM_SAYS"
(replug 2 8) &
started $!
DEMO_ARGS=1 run_demo 'at 0.5 ENTER\non 10 "ERROR" ENTER\n' "com1=tty:$link"
[ "$DEMO_STATUS" -eq 0 ] || fail "k450demo exited with $DEMO_STATUS"
# The request waits for CTS; on a host slow enough to let it out before
# the line went, the reply wait times out instead.
grep -Eq 'ERROR: (Transimtting from buffer to unit|waiting for unit to reply)\.' "$WORK/screen.txt" ||
  fail "no time-out screen"
sent_by_sim "$WORK/sim.err" >"$WORK/sent.txt"
diff <(log_lines) "$WORK/sent.txt" || fail "the log is not what the instrument sent"
grep -q "tty:$link: line gone" "$WORK/demo.err" || fail "no note that the line went"

# Both ends replugged at once.
rm -f "$WORK/RDGLOG.TXT" "$WORK/sim.err"
pty_pair
socat=${STARTED[-1]}
"$K450SIM" --tty "$WORK/ttyB" --verbose --replies="$WORK/replies.txt" 2>"$WORK/sim.err" &
started $!
(
  wait_for "reply 2" grep -q " reply 2 " "$WORK/sim.err"
  sleep 0.2
  kill "$socat"
  wait_for "socat to go" bash -c "! kill -0 $socat 2>/dev/null"
  pty_pair
  sleep 60
) &
started $!
DEMO_ARGS=2 run_demo 'at 0.5 ENTER\non 17 "logged 4 entrys" ESC\n' "com1=tty:$WORK/ttyA"
[ "$DEMO_STATUS" -eq 0 ] || fail "k450demo exited with $DEMO_STATUS"
[ "$(log_lines | wc -l)" -ge 4 ] || fail "the test did not carry on"
sent_by_sim "$WORK/sim.err" >"$WORK/sent.txt"
diff <(log_lines) "$WORK/sent.txt" || fail "the log is not what k450sim sent"
grep -q "k450sim: tty:$WORK/ttyB: line back" "$WORK/sim.err" || fail "k450sim did not note its line's return"
