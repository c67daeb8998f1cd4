#!/usr/bin/env bash
# k450demo on com1=tcp: to k450sim --listen: the log holds exactly the
# replies k450sim sent; and once k450sim has gone, the reply wait times out
# with the log intact.
. "$(dirname "$0")/lib.sh"
replies "$WORK/replies.txt"
start_sim sim --listen 127.0.0.1:0
address=$SIM_SAYS

run_demo "$KEYS_THREE" "com1=tcp:$address"
[ "$DEMO_STATUS" -eq 0 ] || fail "k450demo exited with $DEMO_STATUS"
sent_by_sim "$WORK/sim.err" >"$WORK/sent.txt"
diff <(log_lines) "$WORK/sent.txt" || fail "the log differs from what k450sim sent"

# The peer goes in mid-test: once it has heard the fourth request, before
# it answers.
start_sim sim2 --listen 127.0.0.1:0 --turnaround=1000
sim=$SIM_PID
address=$SIM_SAYS
rm -f "$WORK/RDGLOG.TXT"
(
  wait_for "the fourth request" grep -q ' request 4 ' "$WORK/sim2.err"
  kill "$sim"
) &
started $!
run_demo "$KEYS_ERROR" "com1=tcp:$address"
[ "$DEMO_STATUS" -eq 0 ] || fail "k450demo exited with $DEMO_STATUS"
grep -q 'ERROR: waiting for unit to reply.' "$WORK/screen.txt" || fail "no reply time-out"
sent_by_sim "$WORK/sim2.err" >"$WORK/sent.txt"
[ "$(wc -l <"$WORK/sent.txt")" -eq 3 ] || fail "k450sim sent $(wc -l <"$WORK/sent.txt") replies"
diff <(log_lines) "$WORK/sent.txt" || fail "the log is not what was sent"
