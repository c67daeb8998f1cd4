#!/usr/bin/env bash
# k450sim --rfc2217 as a network serial port: pyserial's rfc2217:// client
# sees the instrument's CTS, gets replies at the instrument's rate and none
# while its RTS is off or its rate is another; a second client is told the
# instrument is busy; k450demo's rfc2217: line logs what k450sim sent; and
# on --listen a client that half-closes still gets its reply.
. "$(dirname "$0")/lib.sh"
replies "$WORK/replies.txt"

start_sim sim --rfc2217 127.0.0.1:0 --baud=9600
/usr/bin/python3 - "$SIM_SAYS" >"$WORK/client.out" 2>"$WORK/client.err" <<'PY' || fail "pyserial client: $(cat "$WORK/client.err")"
import socket, sys, time
import serial
host, port = sys.argv[1].rsplit(":", 1)
port = serial.serial_for_url(f"rfc2217://{host}:{port}", baudrate=9600, timeout=1)
assert port.cts and port.dsr, "CTS and DSR off"
port.write(b"Y@\n")
print(port.read_until(b"\r\n").decode())
# A second client while this one is served.
other = socket.create_connection((host, int(sys.argv[1].rsplit(":", 1)[1])), timeout=5)
told = b""
while not told.endswith(b"\n"):
    chunk = other.recv(200)
    if not chunk:
        break
    told += chunk
assert b"busy" in told and other.recv(200) == b"", told
# RTS off holds the reply back until it is on again.
port.rts = False
port.write(b"Y@\n")
held = port.read(1)
assert held == b"", held
port.rts = True
print(port.read_until(b"\r\n").decode())
# Another rate garbles the request: no reply.
port.baudrate = 1200
port.write(b"Y@\n")
garbled = port.read_until(b"\r\n")
assert not garbled.endswith(b"\r\n"), garbled
port.close()
PY
sent_by_sim "$WORK/sim.err" >"$WORK/sent.txt"
[ "$(wc -l <"$WORK/sent.txt")" -eq 2 ] || fail "k450sim sent $(wc -l <"$WORK/sent.txt") replies, not 2"
diff <(tr -d '\r' <"$WORK/client.out" | sed '/^$/d') "$WORK/sent.txt" || fail "pyserial got other replies"

# k450demo at the menu's 19200 against an instrument at 19200.
start_sim sim2 --rfc2217 127.0.0.1:0
run_demo "$KEYS_THREE" "com1=rfc2217:$SIM_SAYS"
[ "$DEMO_STATUS" -eq 0 ] || fail "k450demo exited with $DEMO_STATUS"
sent_by_sim "$WORK/sim2.err" >"$WORK/sent.txt"
diff <(log_lines) "$WORK/sent.txt" || fail "the log differs from what k450sim sent"
[ ! -s "$WORK/demo.err" ] || fail "k450demo said: $(cat "$WORK/demo.err")"

# --listen: a client that sends its request and shuts its side down gets
# the reply, then the connection ends; and a second one is turned away.
start_sim sim3 --listen 127.0.0.1:0
/usr/bin/python3 - "$SIM_SAYS" >"$WORK/half.out" 2>"$WORK/half.err" <<'PY' || fail "half-close: $(cat "$WORK/half.err")"
import socket, sys
host, port = sys.argv[1].rsplit(":", 1)
first = socket.create_connection((host, int(port)), timeout=10)
other = socket.create_connection((host, int(port)), timeout=10)
assert b"busy" in other.recv(200)
first.sendall(b"Y@\n")
first.shutdown(socket.SHUT_WR)
got = b""
while True:
    chunk = first.recv(200)
    if not chunk:
        break
    got += chunk
print(got.decode(), end="")
PY
sent_by_sim "$WORK/sim3.err" >"$WORK/sent.txt"
[ "$(wc -l <"$WORK/sent.txt")" -eq 1 ] || fail "k450sim sent $(wc -l <"$WORK/sent.txt") replies, not 1"
diff <(tr -d '\r' <"$WORK/half.out") "$WORK/sent.txt" || fail "the half-closed client got another reply"
