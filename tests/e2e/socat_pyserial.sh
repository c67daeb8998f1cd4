#!/usr/bin/env bash
# k450demo on one end of a socat pty pair, an instrument written with
# pyserial on the other: the log holds exactly what the instrument sent.
. "$(dirname "$0")/lib.sh"
replies "$WORK/replies.txt"
pty_pair
pyserial_instrument

run_demo "$KEYS_THREE" "trace=$WORK/trace.txt com1=tty:$WORK/ttyA"
[ "$DEMO_STATUS" -eq 0 ] || fail "k450demo exited with $DEMO_STATUS"
[ "$(wc -l <"$WORK/sent.txt")" -ge 4 ] || fail "the instrument sent $(wc -l <"$WORK/sent.txt") replies"
diff <(log_lines) "$WORK/sent.txt" || fail "the log differs from what the instrument sent"
no_overrun "$WORK/trace.txt"
