#!/usr/bin/env bash
# k450demo over com1=tcp: to a ser2net raw accepter in front of k450sim's
# pty; ser2net restarts in mid-test, inside the program's pause. The line
# reconnects by itself and the test carries on: the log holds every reply
# k450sim sent, in order, once each.
. "$(dirname "$0")/lib.sh"
replies "$WORK/replies.txt"
start_sim sim --pty
pty=$SIM_SAYS

port=$(free_port)
cat >"$WORK/ser2net.yaml" <<YAML
%YAML 1.1
---
connection: &instrument
  accepter: tcp,127.0.0.1,$port
  connector: serialdev,$pty,19200n81,local
YAML
start_ser2net() {
  ser2net -n -d -c "$WORK/ser2net.yaml" -P "$WORK/ser2net.pid" >>"$WORK/ser2net.err" 2>&1 &
  SER2NET_PID=$!
  started "$SER2NET_PID"
  wait_for "ser2net on port $port" listening "$port"
}
start_ser2net
(
  wait_for "reply 3" grep -q " reply 3 " "$WORK/sim.err"
  sleep 0.2
  kill "$SER2NET_PID"
  wait_for "ser2net to go" bash -c "! kill -0 $SER2NET_PID 2>/dev/null"
  start_ser2net
  sleep 60
) &
started $!

DEMO_ARGS=2 run_demo 'at 0.5 ENTER\non 17 "logged 5 entrys" ESC\n' "com1=tcp:127.0.0.1:$port"
[ "$DEMO_STATUS" -eq 0 ] || fail "k450demo exited with $DEMO_STATUS"
[ "$(log_lines | wc -l)" -ge 5 ] || fail "the test did not carry on"
sent_by_sim "$WORK/sim.err" >"$WORK/sent.txt"
diff <(log_lines) "$WORK/sent.txt" || fail "the log is not what k450sim sent"
grep -q "tcp:127.0.0.1:$port: line gone" "$WORK/demo.err" || fail "no note that the line went"
grep -q "tcp:127.0.0.1:$port: line back" "$WORK/demo.err" || fail "no note that the line came back"
