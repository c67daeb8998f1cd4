#!/usr/bin/env bash
# The wire file of a simulated run, as it is, read by sigrok-cli, which
# stops at a vector value: its UART decoder gives the requests on TXD and
# the readings the log holds on RXD, with no frame or parity error.
. "$(dirname "$0")/lib.sh"
printf 'at 0.5 ENTER\nafter 0.2 ESC\n' >"$WORK/keys.txt"
(cd "$WORK" && K450_MACHINE="mode=sim seed=3 console=headless keys=$WORK/keys.txt wire=$WORK/wire.vcd" \
  timeout 60 "$K450DEMO" </dev/null >/dev/null 2>"$WORK/demo.err") || fail "k450demo failed"
! grep -q '^b' "$WORK/wire.vcd" || fail "the wire holds a vector value"
decode() {
  sigrok-cli -I vcd:downsample=520 -i "$WORK/wire.vcd" -P uart:rx=txd:tx=rxd:baudrate=19200 "$@" 2>"$WORK/sigrok.err" ||
    fail "sigrok-cli failed"
}
lines=$(wc -l <"$WORK/RDGLOG.TXT")
[ "$lines" -ge 3 ] || fail "the run logged $lines lines"
decode -B uart=rx >"$WORK/requests"
# The last request may still be unanswered when Escape ends the test.
requests=$(grep -c '^Y@$' "$WORK/requests")
[ "$requests" -ge "$lines" ] && [ "$requests" -le $((lines + 1)) ] || fail "$requests requests for $lines lines"
[ "$(tr -d 'Y@\n' <"$WORK/requests" | wc -c)" = 0 ] || fail "TXD carried more than requests"
decode -B uart=tx >"$WORK/replies"
cmp "$WORK/replies" "$WORK/RDGLOG.TXT" || fail "RXD is not what the log holds"
decode -A uart=rx-warnings:tx-warnings:rx-parity-err:tx-parity-err >"$WORK/warnings"
[ ! -s "$WORK/warnings" ] || fail "the decoder warns: $(head -3 "$WORK/warnings")"
echo "ok"
