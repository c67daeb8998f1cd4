#!/usr/bin/env bash
# One seed, one set of options: k450sim over a pty and k450demo's built-in
# instrument on COM1 (in simulation mode) say the same readings in the same
# order, as their journals show.
. "$(dirname "$0")/lib.sh"
replies_of() { sed -n 's/^[0-9.]* reply [0-9]* //p' "$1"; }
# seed | k450sim's options | the built-in instrument's
while IFS='|' read -r seed sim builtin; do
  # The last seed's first line must not stand for this one's before this
  # k450sim has even opened its output.
  rm -f "$WORK/sim.out"
  "$K450SIM" --pty --verbose --seed="$seed" $sim >"$WORK/sim.out" 2>"$WORK/sim.err" &
  pid=$!
  started "$pid"
  wait_for "k450sim's pty" test -s "$WORK/sim.out"
  run_demo "$KEYS_THREE" "com1=tty:$(head -1 "$WORK/sim.out")"
  [ "$DEMO_STATUS" -eq 0 ] || fail "seed $seed $sim: k450demo on k450sim exited with $DEMO_STATUS"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  (cd "$WORK" && K450_MACHINE="mode=sim seed=$seed console=headless keys=$WORK/keys.txt \
    com1=instrument:journal=$WORK/builtin.txt${builtin:+,$builtin}" timeout 60 "$K450DEMO" </dev/null \
    >/dev/null 2>"$WORK/builtin.err") || fail "seed $seed: the built-in run failed"
  replies_of "$WORK/sim.err" | head -3 >"$WORK/sim.replies"
  replies_of "$WORK/builtin.txt" | head -3 >"$WORK/builtin.replies"
  [ "$(wc -l <"$WORK/sim.replies")" = 3 ] || fail "seed $seed $sim: k450sim said $(cat "$WORK/sim.replies")"
  diff "$WORK/sim.replies" "$WORK/builtin.replies" || fail "seed $seed $sim: the readings differ"
  cp "$WORK/builtin.replies" "$WORK/builtin-$seed.replies"
done <<'TABLE'
1||
7|--long|long
424242|--garbage|garbage
TABLE
# And another seed gives others.
(cd "$WORK" && K450_MACHINE="mode=sim seed=8 console=headless keys=$WORK/keys.txt \
  com1=instrument:journal=$WORK/other.txt" timeout 60 "$K450DEMO" </dev/null >/dev/null 2>&1) ||
  fail "seed 8: the built-in run failed"
! diff -q <(replies_of "$WORK/other.txt" | head -3) "$WORK/builtin-1.replies" >/dev/null || fail "seed 8 gave seed 1's"
echo "ok"
