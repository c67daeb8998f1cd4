#!/usr/bin/env bash
# com1.record= in simulation mode, the built-in instrument with CTS off
# after each reply: the same seed writes the same script, byte for byte,
# and the machine's trace is the same as without it; umockdev-run replays
# the script to k450demo on a tty, whose log is the simulation's. Killed
# by SIGTERM or SIGKILL in mid-test, the script ends on a whole line.
. "$(dirname "$0")/lib.sh"
keys='at 0.5 ENTER\non 17 "logged 3 entrys" ESC\n'
printf '%b' "$keys" >"$WORK/keys.txt"
printf 'at 0.5 ENTER\n' >"$WORK/start.txt"
machine="mode=sim seed=7 console=headless keys=$WORK/keys.txt com1=instrument:busy=30"

# sim NAME ITEMS...: k450demo in simulation mode in $WORK/NAME, pause 0.5 s:
# long enough that Escape lands in it in the replay, on a slow host too.
sim() {
  local name=$1
  shift
  mkdir -p "$WORK/$name"
  (cd "$WORK/$name" && K450_MACHINE="$machine $*" timeout 60 "$K450DEMO" 0.5 </dev/null \
    >"$WORK/$name.out" 2>"$WORK/$name.err") || fail "$name: k450demo exited with $?"
}
sim first "trace=$WORK/first.trace com1.record=$WORK/first.script"
sim second "trace=$WORK/second.trace com1.record=$WORK/second.script"
sim plain "trace=$WORK/plain.trace"
cmp "$WORK/first.script" "$WORK/second.script" || fail "one seed, two scripts"
cmp "$WORK/first.trace" "$WORK/plain.trace" || fail "recording changed the trace"
[ "$(tr -d '\r' <"$WORK/first/RDGLOG.TXT" | wc -l)" -eq 4 ] || fail "the run logged $(wc -l <"$WORK/first/RDGLOG.TXT") lines"
grep -qx '#k450 [0-9]* modem cts=0 dsr=1 dcd=1 ri=0' "$WORK/first.script" || fail "no CTS off in the script"
grep -qx '#k450 [0-9]* line 19200 8n1' "$WORK/first.script" || fail "no line settings in the script"

# Stopped by its limit inside the machine, in mid-test: the last reply,
# after which nothing came, is in the script too.
mkdir "$WORK/limited"
status=0
(cd "$WORK/limited" && K450_MACHINE="mode=sim console=headless keys=$WORK/start.txt com1.record=$WORK/limited.script limit=1.3" \
  timeout 60 "$K450DEMO" 0.2 </dev/null >/dev/null 2>&1) || status=$?
[ "$status" -eq 124 ] || fail "the limited run exited with $status"
[ "$(grep '^r ' "$WORK/limited.script" | tail -1 | sed 's/^r [0-9]* //; s/\^M^J$//')" = "$(tr -d '\r' <"$WORK/limited/RDGLOG.TXT" | tail -1)" ] \
  || fail "the last reply logged is not the script's last"

# The tty's lock would name the pty umockdev makes for the device, a name
# of the host's that guards nothing here: ,nolock.
ttyusb_description "$WORK/ttyUSB0.umockdev"
DEMO_ARGS=0.5 DEMO_UNDER="umockdev-run -d $WORK/ttyUSB0.umockdev -s /dev/ttyUSB0=$WORK/first.script --" \
  run_demo "$keys" "com1=tty:/dev/ttyUSB0,nolock"
[ "$DEMO_STATUS" -eq 0 ] || fail "k450demo under umockdev-run exited with $DEMO_STATUS"
cmp "$WORK/RDGLOG.TXT" "$WORK/first/RDGLOG.TXT" || fail "the replayed log differs from the simulation's"

# A test that runs until it is killed, a request every few virtual
# milliseconds: the script is written a buffer at a time.
for signal in TERM KILL; do
  rm -f "$WORK/killed.script"
  (cd "$WORK" && K450_MACHINE="mode=sim console=headless keys=$WORK/start.txt com1=instrument:turnaround=0 com1.record=$WORK/killed.script" \
    exec "$K450DEMO" </dev/null >/dev/null 2>&1) &
  pid=$!
  started "$pid"
  wait_for "the script's first buffer" test -s "$WORK/killed.script"
  kill -"$signal" "$pid"
  wait "$pid" 2>/dev/null || true
  [ "$(tail -c 1 "$WORK/killed.script" | od -An -c | tr -d ' ')" = '\n' ] || fail "SIG$signal left a part of a line"
  grep -qvE '^([rw] [0-9]+ .*|#k450 [0-9]+ (line|modem) .*)$' "$WORK/killed.script" \
    && fail "SIG$signal left a line that is no operation: $(grep -vE '^([rw] [0-9]+ .*|#k450 .*)$' "$WORK/killed.script" | head -1)"
done
true
