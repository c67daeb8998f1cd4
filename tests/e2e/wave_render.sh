#!/usr/bin/env bash
# A wave from a simulated run drawn as SVG by tools/k450wave/render.py: the
# picture names every signal asked for, and the same window of the same
# wave gives the same file; a signal the wave lacks is refused. A .png or
# .pdf output is drawn in that format; another extension is refused.
. "$(dirname "$0")/lib.sh"
render=$(dirname "$0")/../../tools/k450wave/render.py
printf 'at 0.5 ENTER\nafter 0.2 ESC\n' >"$WORK/keys.txt"
(cd "$WORK" && K450_MACHINE="mode=sim seed=1 console=headless keys=$WORK/keys.txt wave=$WORK/run.vcd" \
  timeout 60 "$K450DEMO" </dev/null >/dev/null 2>&1) || fail "k450demo failed"
signals=com1.txd,com1.rxd,com1.rts,com1.intrpt,pic.ir4,cpu.in_handler,cpu.handler,com1.rx_fifo
for out in a b; do
  "$render" "$WORK/run.vcd" --from 0.5 --to 0.53 --signals "$signals" -o "$WORK/$out.svg" ||
    fail "render failed"
done
for name in ${signals//,/ }; do
  grep -q ">$name<" "$WORK/a.svg" || fail "the picture does not name $name"
done
cmp -s "$WORK/a.svg" "$WORK/b.svg" || fail "two renderings of one window differ"
if "$render" "$WORK/run.vcd" --from 0.5 --to 0.53 --signals com3.txd -o "$WORK/c.svg" 2>"$WORK/c.err"; then
  fail "a signal the wave lacks was drawn"
fi
grep -q "com3.txd" "$WORK/c.err" || fail "the refusal does not name the signal: $(cat "$WORK/c.err")"
# output | what the file starts with; empty: refused
while IFS='|' read -r out magic; do
  if "$render" "$WORK/run.vcd" --from 0.5 --to 0.53 -o "$WORK/$out" 2>"$WORK/d.err"; then
    [ -n "$magic" ] || fail "-o $out was drawn"
    head -c 8 "$WORK/$out" | grep -aq "$magic" || fail "-o $out is not in its format"
  else
    [ -z "$magic" ] && grep -q -- "--output" "$WORK/d.err" || fail "-o $out: $(cat "$WORK/d.err")"
  fi
done <<'TABLE'
d.png|PNG
d.PDF|%PDF
d.jpg|
d|
TABLE
"$render" --help | grep -q "SVG, PNG or PDF" || fail "the help does not name the formats"
echo "ok"
