#!/usr/bin/env bash
# k450demo over com1=rfc2217: to a server that misbehaves before it answers:
# a megabyte of subnegotiation full of lines that look like readings, a
# NOTIFY-MODEMSTATE of four bytes that would drop CTS if taken by its
# first, and a code no client knows; it closes the connection and does the
# same on the next. None of it reaches the log, CTS stays on, stderr says
# each once for the line, and the log holds exactly what the server
# answered afterwards.
. "$(dirname "$0")/lib.sh"

/usr/bin/python3 - "$WORK/port" "$WORK/sent.txt" >"$WORK/server.out" 2>"$WORK/server.err" <<'PY' &
import os, socket, sys

def sb(body):
    return b"\xff\xfa\x2c" + body + b"\xff\xf0"

server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(1)
server.settimeout(60)
with open(sys.argv[1] + ".new", "w") as f:
    f.write(f"{server.getsockname()[1]}\n")
os.rename(sys.argv[1] + ".new", sys.argv[1])

def misbehave():
    client, _ = server.accept()
    client.settimeout(60)
    # Agreed, with CTS, DSR and DCD on.
    client.sendall(b"\xff\xfd\x2c" + sb(b"\x6b\xb0"))
    client.sendall(sb(b"\x64" + b"+9.99E+99 VDC\r\n\xff\xff" * (2**20 // 17)))
    client.sendall(sb(b"\x6b\x00\x00\x00\x00") + sb(b"\x71\x00"))
    return client

# The same again once the line is made again: the first connection ends
# with all of it read.
first = misbehave()
first.shutdown(socket.SHUT_WR)
while first.recv(4096):
    pass
first.close()
client = misbehave()
heard = b""
count = 0
with open(sys.argv[2], "w") as sent:
    while True:
        chunk = client.recv(4096)
        if not chunk:
            break
        heard += chunk
        while b"Y@\n" in heard:
            heard = heard[heard.index(b"Y@\n") + 3:]
            count += 1
            reading = f"+{count}.250E+0{count % 10} VDC AUTO"
            client.sendall(reading.encode() + b"\r\n")
            sent.write(reading + "\n")
            sent.flush()
PY
started $!
wait_for "the server's port" test -s "$WORK/port"
port=$(cat "$WORK/port")

run_demo "$KEYS_THREE" "com1=rfc2217:127.0.0.1:$port"
[ "$DEMO_STATUS" -eq 0 ] || fail "k450demo exited with $DEMO_STATUS"
[ "$(log_lines | wc -l)" -ge 3 ] || fail "the test logged $(log_lines | wc -l) readings, not 3"
diff <(log_lines) <(head -n "$(log_lines | wc -l)" "$WORK/sent.txt") || fail "the log is not what the server answered"
for said in "a subnegotiation longer than 4096 bytes" "of the wrong length (code 107 with 4 value bytes, not 1)" \
    "a code this client does not know (113)"; do
  [ "$(grep -cF "$said" "$WORK/demo.err")" -eq 1 ] || fail "stderr does not say once: $said"
done
grep -q "rfc2217:127.0.0.1:$port: line back" "$WORK/demo.err" || fail "the line was not made again"
[ "$(grep -vc ': line \(gone\|back\)' "$WORK/demo.err")" -eq 3 ] || fail "stderr says more: $(cat "$WORK/demo.err")"
