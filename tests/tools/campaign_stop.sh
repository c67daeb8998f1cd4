#!/usr/bin/env bash
# k450campaign stopped by a signal in mid-campaign: it ends as the signal
# ends a program (128 + its number), prints no summary (a shard's output
# without one is what --merge refuses) and leaves none of its seeds' files.
set -euo pipefail
: "${K450CAMPAIGN:?}"
WORK=$(mktemp -d)
campaign=
trap '[ -z "$campaign" ] || kill "$campaign" 2>/dev/null || true; rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for signal in INT TERM HUP; do
  mkdir "$WORK/tmp"
  # A command put in the background here starts with SIGINT ignored.
  TMPDIR=$WORK/tmp env --default-signal=INT "$K450CAMPAIGN" --seeds 1000000 --jobs 2 >"$WORK/out" 2>&1 &
  campaign=$!
  # Once a seed is under way.
  for _ in $(seq 600); do
    [ -n "$(ls -A "$WORK/tmp")" ] && break
    sleep 0.05
  done
  [ -n "$(ls -A "$WORK/tmp")" ] || fail "SIG$signal: no seed began"
  kill -s "$signal" "$campaign"
  status=0
  wait "$campaign" || status=$?
  campaign=
  [ "$status" -eq $((128 + $(kill -l "$signal"))) ] || fail "SIG$signal: status $status: $(cat "$WORK/out")"
  ! grep -q 'seeds 1\.\.' "$WORK/out" || fail "SIG$signal: a summary: $(cat "$WORK/out")"
  [ -z "$(ls -A "$WORK/tmp")" ] || fail "SIG$signal: left $(ls "$WORK/tmp" | tr '\n' ' ')"
  rm -rf "$WORK/tmp"
done
echo ok
