#!/usr/bin/env bash
# k450demo over com1=tcp: to a ser2net raw accepter in front of a pty, with
# a pyserial instrument at the pty's far end: the log holds exactly what the
# instrument sent.
. "$(dirname "$0")/lib.sh"
replies "$WORK/replies.txt"
pty_pair
pyserial_instrument

start_ser2net() {
  local port=$1
  cat >"$WORK/ser2net.yaml" <<YAML
%YAML 1.1
---
connection: &instrument
  accepter: tcp,127.0.0.1,$port
  connector: serialdev,$WORK/ttyA,19200n81,local
YAML
  ser2net -n -d -c "$WORK/ser2net.yaml" -P "$WORK/ser2net.pid" >"$WORK/ser2net.err" 2>&1 &
  SERVER_PID=$!
}
serve_on_free_port start_ser2net
port=$PORT

run_demo "$KEYS_THREE" "trace=$WORK/trace.txt com1=tcp:127.0.0.1:$port"
[ "$DEMO_STATUS" -eq 0 ] || fail "k450demo exited with $DEMO_STATUS"
[ "$(wc -l <"$WORK/sent.txt")" -ge 4 ] || fail "the instrument sent $(wc -l <"$WORK/sent.txt") replies"
diff <(log_lines) "$WORK/sent.txt" || fail "the log differs from what the instrument sent"
no_overrun "$WORK/trace.txt"
