#!/usr/bin/env bash
# A session of k450demo over a pty against k450sim --lf-only --drop=5,
# recorded by umockdev-record, replayed through com1=script: in simulation:
# the same log to the byte and the same final screen, the reply time-out
# after four replies (a fault that ends the test, where an Escape typed in
# mid-test would land in one cycle or the next as the host's timing goes). Edited, the script meets a
# request it did not record; cut short, it ends early: either way the run
# ends on the reply time-out with the line journaled. The same script and
# seed give the same trace; k450campaign's variations of it pass; and
# k450sim --script serves it to a pyserial poller on a pty and to a TCP
# client. A script record= wrote replays so that record= writes it again.
. "$(dirname "$0")/lib.sh"
replies "$WORK/replies.txt"
start_sim sim --pty --lf-only --drop=5
pty=$SIM_SAYS

printf '%b' "$KEYS_ERROR" >"$WORK/keys.txt"
(cd "$WORK" && K450_MACHINE="mode=host console=headless keys=$WORK/keys.txt screen=$WORK/live.screen com1=tty:$pty" \
  timeout 60 umockdev-record --script "$pty=$WORK/live.script" -- "$K450DEMO" </dev/null >"$WORK/live.out" 2>"$WORK/live.err") ||
  fail "the recorded session ended with $?"
mv "$WORK/RDGLOG.TXT" "$WORK/live.log"
# umockdev-record merges what comes less than 10 ms apart: on a busy host
# a request or a reply may still take two blocks.
replies_recorded=$(grep '^r ' "$WORK/live.script" | grep -o '\^J' | wc -l)
[ "$replies_recorded" -eq 4 ] || fail "the recording holds no four replies: $(cat -v "$WORK/live.script")"

# replay NAME SCRIPT KEYS: k450demo in simulation against SCRIPT, its files
# NAME.log, NAME.screen, NAME.trace and NAME.journal; sets DEMO_STATUS.
replay() {
  printf '%b' "$3" >"$WORK/keys.txt"
  rm -f "$WORK/RDGLOG.TXT"
  DEMO_STATUS=0
  (cd "$WORK" && K450_MACHINE="mode=sim seed=7 console=headless keys=$WORK/keys.txt screen=$WORK/$1.screen trace=$WORK/$1.trace com1=script:$2,journal=$WORK/$1.journal" \
    timeout 60 "$K450DEMO" </dev/null >"$WORK/$1.out" 2>"$WORK/$1.err") || DEMO_STATUS=$?
  [ ! -f "$WORK/RDGLOG.TXT" ] || mv "$WORK/RDGLOG.TXT" "$WORK/$1.log"
}
# The screen without the seconds the test ran, which are the host's.
screen_rows() { sed -E 's/Seconds of Operation +[0-9]+/Seconds of Operation N/' "$1"; }

replay sim "$WORK/live.script" "$KEYS_ERROR"
[ "$DEMO_STATUS" -eq 0 ] || fail "the replay exited with $DEMO_STATUS"
cmp "$WORK/live.log" "$WORK/sim.log" || fail "the replay's log differs from the session's"
grep -q 'ERROR: waiting for unit to reply.' "$WORK/live.screen" || fail "the session did not end on the reply time-out"
diff <(screen_rows "$WORK/live.screen") <(screen_rows "$WORK/sim.screen") || fail "the replay ends on another screen"
grep -q ' reply [0-9]* ' "$WORK/sim.journal" || fail "the replay's journal has no reply"

replay again "$WORK/live.script" "$KEYS_ERROR"
cmp "$WORK/sim.trace" "$WORK/again.trace" || fail "the same script and seed gave another trace"

# The second request edited, and the script cut after the first reply.
second=$(grep -n '^w [0-9]* Y' "$WORK/live.script" | sed -n '2s/:.*//p')
sed -E "${second}s/^(w [0-9]+ )Y/\1Z/" "$WORK/live.script" >"$WORK/edited.script"
head -n "$((second - 1))" "$WORK/live.script" >"$WORK/short.script"
for case in "edited mismatch $second" "short end $((second - 1))"; do
  read -r name kind line <<<"$case"
  replay "$name" "$WORK/$name.script" "$KEYS_ERROR"
  [ "$DEMO_STATUS" -eq 0 ] || fail "$name: exited with $DEMO_STATUS"
  grep -q 'ERROR: waiting for unit to reply.' "$WORK/$name.screen" || fail "$name: no reply time-out"
  grep -qE "^[0-9.]+ $kind $line \"Y" "$WORK/$name.journal" || fail "$name: no $kind at line $line: $(cat "$WORK/$name.journal")"
  [ "$(wc -l <"$WORK/$name.log")" -eq 1 ] || fail "$name: the log holds $(wc -l <"$WORK/$name.log") lines"
done

"$K450CAMPAIGN" --script "$WORK/live.script" --seeds 40 --jobs 2 >"$WORK/campaign.out" 2>&1 ||
  fail "the campaign on the recording failed: $(cat "$WORK/campaign.out")"
grep -q '40 passed, 0 failed' "$WORK/campaign.out" || fail "the campaign says: $(cat "$WORK/campaign.out")"

"$K450SIM" --pty --script "$WORK/live.script" >"$WORK/served.out" 2>"$WORK/served.err" &
started $!
wait_for "k450sim --script's pty" test -s "$WORK/served.out"
/usr/bin/python3 - "$(head -1 "$WORK/served.out")" "$replies_recorded" >"$WORK/polled.txt" <<'PY' ||
import sys
import serial
port = serial.Serial(sys.argv[1], 19200, timeout=5)
for _ in range(int(sys.argv[2])):
    port.write(b"Y@\n")
    line = port.readline()
    if line:
        sys.stdout.write(line.decode("latin-1"))
PY
  fail "the pyserial poller failed"
diff "$WORK/polled.txt" <(tr -d '\r' <"$WORK/live.log") || fail "the poller did not log the recorded replies"

# Over TCP a client that sends its requests and shuts its side down still
# gets the recorded replies they are owed.
start_served() {
  "$K450SIM" --listen "127.0.0.1:$1" --script "$WORK/live.script" >"$WORK/listen.out" 2>"$WORK/listen.err" &
  SERVER_PID=$!
}
serve_on_free_port start_served
printf 'Y@\nY@\n' | timeout 10 socat -t 5 - "TCP:127.0.0.1:$PORT" >"$WORK/tcp.txt" || fail "socat failed"
diff "$WORK/tcp.txt" <(tr -d '\r' <"$WORK/live.log" | head -2) || fail "the TCP client did not get the first two replies"

# A dialog that record= wrote in simulation, CTS dropped after each reply:
# its replay through script: records the same script again (the program's
# own timing aside, which a w block's delay only notes), and the same
# characters and modem lines reach the UART in the same order.
printf '%b' "$KEYS_THREE" >"$WORK/keys.txt"
for run in "session com1=instrument:busy=30" "replayed com1=script:$WORK/session.script"; do
  read -r name cable <<<"$run"
  mkdir "$WORK/$name"
  (cd "$WORK/$name" && K450_MACHINE="mode=sim seed=3 console=headless keys=$WORK/keys.txt trace=$WORK/$name.trace $cable com1.record=$WORK/$name.script" \
    timeout 60 "$K450DEMO" 0.5 </dev/null >"$WORK/$name.out" 2>&1) || fail "$name: k450demo exited with $?"
done
grep -q 'modem cts=0' "$WORK/session.script" || fail "the session's script has no CTS off"
without_w_delays() { sed -E 's/^w [0-9]+ /w /' "$1"; }
diff <(without_w_delays "$WORK/session.script") <(without_w_delays "$WORK/replayed.script") ||
  fail "the replay recorded another script"
cmp "$WORK/session/RDGLOG.TXT" "$WORK/replayed/RDGLOG.TXT" || fail "the replay logged otherwise"
arrivals() { grep -E ' (rx|lines) ' "$1" | cut -d' ' -f2-; }
diff <(arrivals "$WORK/session.trace") <(arrivals "$WORK/replayed.trace") >/dev/null ||
  fail "what reached the UART differs from the session's"
# The campaign's variations of that script, with its rate and modem lines,
# pass too.
"$K450CAMPAIGN" --script "$WORK/session.script" --seeds 40 --jobs 2 >"$WORK/campaign2.out" 2>&1 ||
  fail "the campaign on record='s script failed: $(cat "$WORK/campaign2.out")"
