#!/usr/bin/env bash
# A k450demo session on a pty, captured at once by umockdev-record and by
# com1.record=: the two scripts hold the same blocks. umockdev-run replays
# each as /dev/ttyUSB0 (a description written here by hand): a pyserial
# poller reads umockdev-record's replies back, which shows the description
# holds; k450demo, on a tty that knows tcgetattr but not termios2, logs
# from either what it logged live.
. "$(dirname "$0")/lib.sh"
replies "$WORK/replies.txt"
start_sim sim --pty --lf-only
pty=$SIM_SAYS
# Escape lands in the pause after the fourth reply, live and replayed alike:
# a pause long enough that a slow host still presses it there.
DEMO_ARGS=0.5
keys='at 0.5 ENTER\non 17 "logged 3 entrys" ESC\n'

DEMO_UNDER="umockdev-record --script=$pty=$WORK/theirs.script --" \
  run_demo "$keys" "com1=tty:$pty com1.record=$WORK/ours.script"
[ "$DEMO_STATUS" -eq 0 ] || fail "k450demo under umockdev-record exited with $DEMO_STATUS"
mv "$WORK/RDGLOG.TXT" "$WORK/live.log"
[ "$(tr -d '\r' <"$WORK/live.log" | wc -l)" -eq 4 ] || fail "the live run logged $(wc -l <"$WORK/live.log") lines"
# umockdev-record's last line has no LF; the delays are its own clock's.
blocks() { grep "^[rw] " "$1" | sed "s/^\\(.\\) [0-9]* /\\1 /"; }
diff <(blocks "$WORK/theirs.script") <(blocks "$WORK/ours.script") || fail "record= and umockdev-record differ"

ttyusb_description "$WORK/ttyUSB0.umockdev"
replay() { echo "umockdev-run -d $WORK/ttyUSB0.umockdev -s /dev/ttyUSB0=$1 --"; }
$(replay "$WORK/theirs.script") /usr/bin/python3 - "$WORK/live.log" <<'PY' >"$WORK/pyserial.err" 2>&1 || fail "pyserial under umockdev-run: $(cat "$WORK/pyserial.err")"
import serial, sys
expected = [line.rstrip(b"\r\n") for line in open(sys.argv[1], "rb")]
port = serial.Serial("/dev/ttyUSB0", 9600, timeout=5)
for want in expected:
    port.write(b"Y@\n")
    got = port.read_until(b"\n").rstrip(b"\n")
    if got != want:
        sys.exit(f"read {got!r}, the live run logged {want!r}")
PY

# The tty's lock would name the pty umockdev makes for the device, a
# name of the host's that guards nothing here: ,nolock.
for script in theirs ours; do
  rm -f "$WORK/RDGLOG.TXT"
  DEMO_UNDER=$(replay "$WORK/$script.script") run_demo "$keys" "com1=tty:/dev/ttyUSB0,nolock"
  [ "$DEMO_STATUS" -eq 0 ] || fail "k450demo under umockdev-run on $script exited with $DEMO_STATUS"
  cmp "$WORK/RDGLOG.TXT" "$WORK/live.log" || fail "the log replayed from $script differs from the live one"
  [ ! -s "$WORK/demo.err" ] || fail "k450demo said: $(cat "$WORK/demo.err")"
done
