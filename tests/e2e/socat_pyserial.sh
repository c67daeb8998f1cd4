#!/usr/bin/env bash
# k450demo on one end of a socat pty pair, an instrument written with
# pyserial on the other: the log holds exactly what the instrument sent.
. "$(dirname "$0")/lib.sh"
replies "$WORK/replies.txt"
socat pty,rawer,echo=0,link="$WORK/ttyA" pty,rawer,echo=0,link="$WORK/ttyB" 2>"$WORK/socat.err" &
started $!
wait_for "socat's ptys" test -e "$WORK/ttyB"
/usr/bin/python3 "$(dirname "$0")/instrument.py" "$WORK/ttyB" "$WORK/replies.txt" "$WORK/sent.txt" \
  2>"$WORK/instrument.err" &
started $!

run_demo "$KEYS_THREE" "trace=$WORK/trace.txt com1=tty:$WORK/ttyA"
[ "$DEMO_STATUS" -eq 0 ] || fail "k450demo exited with $DEMO_STATUS"
[ "$(wc -l <"$WORK/sent.txt")" -ge 4 ] || fail "the instrument sent $(wc -l <"$WORK/sent.txt") replies"
diff <(log_lines) "$WORK/sent.txt" || fail "the log differs from what the instrument sent"
no_overrun "$WORK/trace.txt"
