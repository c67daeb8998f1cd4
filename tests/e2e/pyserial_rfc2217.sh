#!/usr/bin/env bash
# k450demo over com1=rfc2217: to pyserial's example RFC 2217 server on
# k450sim's pty: the log holds exactly what k450sim sent, the CTS the server
# reports lets the requests out, and the pty follows the menu's rate (2400).
. "$(dirname "$0")/lib.sh"
replies "$WORK/replies.txt"
start_sim sim --pty --baud=2400
pty=$SIM_SAYS

examples=/usr/share/doc/python3-serial/examples
if [ -f "$examples/rfc2217_server.py" ]; then
  cp "$examples/rfc2217_server.py" "$WORK/server.py"
else
  gunzip -c "$examples/rfc2217_server.py.gz" >"$WORK/server.py"
fi
# It listens on every interface; this test keeps to loopback.
sed -i "s/srv.bind(('', /srv.bind(('127.0.0.1', /" "$WORK/server.py"
grep -qF "srv.bind(('127.0.0.1', " "$WORK/server.py" || fail "could not keep the server to loopback"
# A pty has no modem lines, where the server expects a port's: its DTR and
# RTS are not there to set, and CTS, DSR and DCD read on (as k450demo's
# tty: does on a pty).
cat >"$WORK/pty_server.py" <<'PY'
import errno, runpy, sys
import serial
import serial.serialposix as posix

def tolerant(set_line):
    def call(self, *args):
        try:
            return set_line(self, *args)
        except OSError as error:
            if error.errno != errno.ENOTTY:
                raise
    return call

posix.Serial._update_dtr_state = tolerant(posix.Serial._update_dtr_state)
posix.Serial._update_rts_state = tolerant(posix.Serial._update_rts_state)
posix.Serial.cts = property(lambda self: True)
posix.Serial.dsr = property(lambda self: True)
posix.Serial.cd = property(lambda self: True)
posix.Serial.ri = property(lambda self: False)
# The server reads the port with a 3 s time-out and takes the next client
# only once that read has ended: meanwhile the client's first request went
# before the rate it sets, at the rate the server had put back.
timeout = serial.SerialBase.timeout
posix.Serial.timeout = property(timeout.fget, lambda self, t: timeout.fset(self, t if t is None else min(t, 0.1)))
sys.argv = [sys.argv[1]] + sys.argv[2:]
runpy.run_path(sys.argv[0], run_name="__main__")
PY
start_server() {
  /usr/bin/python3 "$WORK/pty_server.py" "$WORK/server.py" -p "$1" "$pty" >"$WORK/server.err" 2>&1 &
  SERVER_PID=$!
}
serve_on_free_port start_server
port=$PORT

log_is_what_sim_sent 'on 10 "19200" B\non 10 "1200" B\non 10 "2400" ENTER\non 17 "logged 6 entrys" ESC\n' \
  "com1=rfc2217:127.0.0.1:$port"

# Again, with the pty's rate sampled as the test runs (the server puts the
# old one back when the client goes).
pty_goes_to 2400 'on 10 "19200" B\non 10 "1200" B\non 10 "2400" ENTER\non 17 "logged 2 entrys" ESC\n' "com1=rfc2217:127.0.0.1:$port"
