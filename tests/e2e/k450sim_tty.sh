#!/usr/bin/env bash
# k450sim --tty on one end of a socat pty pair, k450demo on the other: the
# log holds exactly the replies k450sim sent.
. "$(dirname "$0")/lib.sh"
replies "$WORK/replies.txt"
pty_pair
"$K450SIM" --tty "$WORK/ttyB" --verbose --replies="$WORK/replies.txt" 2>"$WORK/sim.err" &
started $!

run_demo "$KEYS_THREE" "trace=$WORK/trace.txt com1=tty:$WORK/ttyA"
[ "$DEMO_STATUS" -eq 0 ] || fail "k450demo exited with $DEMO_STATUS"
sent_by_sim "$WORK/sim.err" >"$WORK/sent.txt"
[ "$(wc -l <"$WORK/sent.txt")" -ge 4 ] || fail "k450sim sent $(wc -l <"$WORK/sent.txt") replies"
diff <(log_lines) "$WORK/sent.txt" || fail "the log differs from what k450sim sent"
no_overrun "$WORK/trace.txt"
