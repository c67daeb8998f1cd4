#!/usr/bin/env bash
# k450demo over com1=rfc2217: to ser2net's telnet(rfc2217) accepter in
# front of k450sim's pty: the log holds exactly what k450sim sent, the far
# pty follows the menu's baud rate (1200), and com1=tcp: to the same
# accepter is refused at once, naming rfc2217:; without ,local on the
# client CTS never comes on, and stderr says so.
. "$(dirname "$0")/lib.sh"
replies "$WORK/replies.txt"
start_sim sim --pty --baud=1200
pty=$SIM_SAYS

# `local`: the pty has no modem lines, and the accepter reports them off.
start_ser2net() {
  local port=$1
  cat >"$WORK/ser2net.yaml" <<YAML
%YAML 1.1
---
connection: &instrument
  accepter: telnet(rfc2217),tcp,127.0.0.1,$port
  connector: serialdev,$pty,19200n81,local
YAML
  ser2net -n -d -c "$WORK/ser2net.yaml" -P "$WORK/ser2net.pid" >"$WORK/ser2net.err" 2>&1 &
  SERVER_PID=$!
}
serve_on_free_port start_ser2net
port=$PORT

# ENTER once the menu shows the new rate: the B is followed by a flush of
# the keyboard, which would take an ENTER that came early (a slow start).
log_is_what_sim_sent 'on 10 "19200" B\non 10 "1200" ENTER\non 17 "logged 6 entrys" ESC\n' \
  "com1=rfc2217:127.0.0.1:$port,local"

# Again, with the pty's rate sampled as the test runs (the server puts the
# old one back when the client goes).
pty_goes_to 1200 'on 10 "19200" B\non 10 "1200" ENTER\non 17 "logged 2 entrys" ESC\n' "com1=rfc2217:127.0.0.1:$port,local"

# Without `,local` the pty's CTS, which ser2net reports off, never comes on:
# the test ends on its transmit time-out as before, and stderr says why in
# one line, with the remedy.
run_demo 'at 0.3 ENTER\non 10 "ERROR: Transimtting from buffer to unit." ENTER\n' "com1=rfc2217:127.0.0.1:$port"
[ "$DEMO_STATUS" -eq 0 ] || fail "the transmit time-out's screen exited with $DEMO_STATUS"
grep -q "ERROR: Transimtting from buffer to unit." "$WORK/screen.txt" || fail "no transmit time-out"
[ "$(wc -l <"$WORK/demo.err")" -eq 1 ] && grep -q "rfc2217:127.0.0.1:$port: CTS never came on, so nothing was sent: give rfc2217:127.0.0.1:$port,local" "$WORK/demo.err" ||
  fail "stderr does not say why nothing was sent: $(cat "$WORK/demo.err")"

rm -f "$WORK/RDGLOG.TXT"
run_demo 'at 0.5 ENTER\n' "com1=tcp:127.0.0.1:$port"
[ "$DEMO_STATUS" -eq 2 ] || fail "tcp: to a telnet peer: exit status $DEMO_STATUS, not 2"
grep -qF "rfc2217:127.0.0.1:$port" "$WORK/demo.err" || fail "tcp: to a telnet peer: $(cat "$WORK/demo.err")"
[ ! -e "$WORK/RDGLOG.TXT" ] || fail "tcp: to a telnet peer: a log was made"
