#!/usr/bin/env bash
# k450demo on com1=tty: a pty that k450sim --pty serves: the log holds
# exactly the replies k450sim sent, in order. Then the pty's master closes
# in mid-test (a USB unplug as the kernel presents it): the reply wait times
# out with the log intact.
. "$(dirname "$0")/lib.sh"
replies "$WORK/replies.txt"
start_sim sim --pty
pty=$SIM_SAYS

run_demo "$KEYS_THREE" "trace=$WORK/trace.txt com1=tty:$pty"
[ "$DEMO_STATUS" -eq 0 ] || fail "k450demo exited with $DEMO_STATUS"
sent_by_sim "$WORK/sim.err" >"$WORK/sent.txt"
[ "$(wc -l <"$WORK/sent.txt")" -ge 4 ] || fail "k450sim sent $(wc -l <"$WORK/sent.txt") replies"
diff <(log_lines) "$WORK/sent.txt" || fail "the log differs from what k450sim sent"
no_overrun "$WORK/trace.txt"

start_sim sim2 --pty --turnaround=1000
sim=$SIM_PID
pty=$SIM_SAYS
rm -f "$WORK/RDGLOG.TXT"
(
  wait_for "the fourth request" grep -q ' request 4 ' "$WORK/sim2.err"
  kill -KILL "$sim"
) &
started $!
run_demo "$KEYS_ERROR" "com1=tty:$pty"
[ "$DEMO_STATUS" -eq 0 ] || fail "k450demo exited with $DEMO_STATUS"
grep -q 'ERROR: waiting for unit to reply.' "$WORK/screen.txt" || fail "no reply time-out"
sent_by_sim "$WORK/sim2.err" >"$WORK/sent.txt"
[ "$(wc -l <"$WORK/sent.txt")" -eq 3 ] || fail "k450sim sent $(wc -l <"$WORK/sent.txt") replies"
diff <(log_lines) "$WORK/sent.txt" || fail "the log is not what was sent"
