# Helpers for the whole-program tests over real host lines. Sourced; the
# test script sets K450DEMO and K450SIM. Everything started here is stopped
# by its PID when the script exits, and every wait is bounded.
set -euo pipefail

WORK=$(mktemp -d)
STARTED=()
cleanup() {
  local pid
  # What a background subshell started is known only from the file.
  for pid in "${STARTED[@]}" $(cat "$WORK/started.pids" 2>/dev/null); do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for f in "$WORK"/*.err "$WORK"/screen.txt; do
    [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }
  done
  exit 1
}

# started PID: remember a background process to stop at exit.
started() {
  STARTED+=("$1")
  echo "$1" >>"$WORK/started.pids"
}

# wait_for DESCRIPTION COMMAND...: polls COMMAND for up to ten seconds.
wait_for() {
  local what=$1 i
  shift
  for i in $(seq 100); do
    "$@" && return 0
    sleep 0.1
  done
  fail "gave up waiting for $what"
}

# free_port: a loopback port nobody listens on just now.
free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
listening() { grep -qi ":$(printf '%04X' "$1") 00000000:0000 0A" /proc/net/tcp; }

# owns_listener PID PORT: whether process PID itself listens on PORT (not
# another test that picked the same free port a moment earlier).
owns_listener() {
  local inode
  for inode in $(awk -v port=":$(printf '%04X' "$2")" \
      'toupper($2) ~ port "$" && $4 == "0A" {print $10}' /proc/net/tcp /proc/net/tcp6); do
    ls -l "/proc/$1/fd" 2>/dev/null | grep -qF "socket:[$inode]" && return 0
  done
  return 1
}

# serve_on_free_port START: calls START PORT, which starts a server on PORT
# in the background and sets SERVER_PID, until the server listens there
# itself; a port someone else took first is given up for another. Sets PORT.
serve_on_free_port() {
  local start=$1 try i
  for try in 1 2 3 4 5; do
    PORT=$(free_port)
    "$start" "$PORT"
    started "$SERVER_PID"
    for i in $(seq 100); do
      owns_listener "$SERVER_PID" "$PORT" && return 0
      kill -0 "$SERVER_PID" 2>/dev/null || break
      # Taken by another: our server will not get it.
      [ "$i" -gt 10 ] && listening "$PORT" && break
      sleep 0.1
    done
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  done
  fail "no free port for $start"
}

# replies FILE: distinct readings, one a line, for an instrument to send;
# each longer than a 16-byte FIFO, so that one arriving in one piece has to
# be paced into the UART.
replies() {
  local i
  for i in $(seq 1 9); do echo "+$i.25${i}E+0$i VDC AUTO RANGE 4 SAMPLE 00$i"; done >"$1"
}

# no_overrun TRACE: fails if the driver ever read an LSR with OE set.
no_overrun() {
  /usr/bin/python3 - "$1" <<'PY' || fail "a UART overrun in $1"
import sys
for line in open(sys.argv[1]):
    f = line.split()
    if len(f) == 4 and f[1] == "in" and f[2] in ("0x03fd", "0x02fd") and int(f[3], 16) & 0x02:
        sys.exit(1)
PY
}

# pty_pair: a socat pty pair, $WORK/ttyA for k450demo and $WORK/ttyB for
# the instrument's side.
pty_pair() {
  socat pty,rawer,echo=0,link="$WORK/ttyA" pty,rawer,echo=0,link="$WORK/ttyB" 2>"$WORK/socat.err" &
  started $!
  wait_for "socat's ptys" test -e "$WORK/ttyB"
}

# pyserial_instrument: the pyserial instrument on $WORK/ttyB, answering from
# $WORK/replies.txt and writing what it sent to $WORK/sent.txt; returns once
# its port is open, since a request that came before would be thrown away.
pyserial_instrument() {
  rm -f "$WORK/sent.txt"
  /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/instrument.py" "$WORK/ttyB" "$WORK/replies.txt" \
    "$WORK/sent.txt" 2>"$WORK/instrument.err" &
  started $!
  wait_for "the pyserial instrument's open port" test -e "$WORK/sent.txt"
}

# start_sim NAME ARG...: k450sim --verbose answering from $WORK/replies.txt,
# its output in $WORK/NAME.out and its journal in $WORK/NAME.err; sets
# SIM_PID and SIM_SAYS, the first line it prints (a pty path or an address).
start_sim() {
  local name=$1
  shift
  rm -f "$WORK/$name.out"  # a NAME used before: its first line is not this one's
  "$K450SIM" "$@" --verbose --replies="$WORK/replies.txt" >"$WORK/$name.out" 2>"$WORK/$name.err" &
  SIM_PID=$!
  started "$SIM_PID"
  wait_for "k450sim's first line" test -s "$WORK/$name.out"
  SIM_SAYS=$(head -1 "$WORK/$name.out")
}

# run_demo KEYS MACHINE...: runs k450demo headless in $WORK with the key
# script KEYS and the arguments in DEMO_ARGS (the pause), under the command
# in DEMO_UNDER if any (umockdev-run ... --); sets DEMO_STATUS.
# RDGLOG.TXT and screen.txt land in $WORK.
run_demo() {
  local keys=$1
  shift
  printf '%b' "$keys" >"$WORK/keys.txt"
  rm -f "$WORK/screen.txt"
  DEMO_STATUS=0
  (cd "$WORK" && K450_MACHINE="mode=host console=headless keys=$WORK/keys.txt screen=$WORK/screen.txt $*" \
    timeout 60 ${DEMO_UNDER:-} "$K450DEMO" ${DEMO_ARGS:-} </dev/null >"$WORK/demo.out" 2>"$WORK/demo.err") || DEMO_STATUS=$?
}

# sent_by_sim FILE: the replies a k450sim --verbose journal says it sent.
sent_by_sim() { sed -n 's/^[0-9.]* reply [0-9]* "\(.*\)\\r\\n"$/\1/p' "$1"; }

# The log's lines without their CR LF.
log_lines() { tr -d '\r' <"$WORK/RDGLOG.TXT"; }

# log_is_what_sim_sent KEYS ITEMS: runs k450demo with KEYS on the machine
# ITEMS, traced; its log must hold exactly what k450sim (its stderr in
# $WORK/sim.err) sent, six replies at least, with nothing on stderr and no
# overrun.
log_is_what_sim_sent() {
  run_demo "$1" "trace=$WORK/trace.txt $2"
  [ "$DEMO_STATUS" -eq 0 ] || fail "k450demo exited with $DEMO_STATUS"
  sent_by_sim "$WORK/sim.err" >"$WORK/sent.txt"
  [ "$(wc -l <"$WORK/sent.txt")" -ge 6 ] || fail "k450sim sent $(wc -l <"$WORK/sent.txt") replies"
  diff <(log_lines) "$WORK/sent.txt" || fail "the log differs from what k450sim sent"
  [ ! -s "$WORK/demo.err" ] || fail "k450demo said: $(cat "$WORK/demo.err")"
  no_overrun "$WORK/trace.txt"
}

# pty_goes_to RATE KEYS ITEMS: runs k450demo with KEYS on the machine ITEMS
# while sampling the rate of the pty $pty; it must reach RATE. Not in the
# run whose log is compared: an open of the pty's slave, as stty's, can cost
# a character on its way to the server.
pty_goes_to() {
  (while :; do stty -F "$pty" speed 2>/dev/null || true; sleep 0.05; done) >"$WORK/speeds" &
  local poller=$!
  started $poller
  run_demo "$2" "$3"
  kill $poller
  [ "$DEMO_STATUS" -eq 0 ] || fail "k450demo exited with $DEMO_STATUS"
  grep -qx "$1" "$WORK/speeds" || fail "the pty never went to $1 baud: $(sort -u "$WORK/speeds" | tr '\n' ' ')"
}

# Keys for a clean run: start the test, Escape once three replies are in.
KEYS_THREE='at 0.5 ENTER\non 17 "logged 3 entrys" ESC\n'
# Keys for a failing run: start, then leave the error screen once it shows.
KEYS_ERROR='at 0.5 ENTER\non 10 "ERROR: waiting for unit to reply." ENTER\n'

# ttyusb_description FILE: a USB serial adapter's /dev/ttyUSB0 as
# umockdev-run's -d takes it, written by hand: there is no udev here to
# record one from.
ttyusb_description() {
  cat >"$1" <<'DESC'
P: /devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0
N: ttyUSB0
E: DEVNAME=/dev/ttyUSB0
E: MAJOR=188
E: MINOR=0
E: SUBSYSTEM=tty
A: dev=188:0
DESC
}

# umockdev's preload library goes before a sanitizer's runtime, which
# would otherwise refuse to start.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
