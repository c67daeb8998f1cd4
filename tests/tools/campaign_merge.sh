#!/usr/bin/env bash
# Shards of one campaign, run as the real program, merge only when every
# one is there: a last shard that never came back fails the merge, named.
set -euo pipefail
: "${K450CAMPAIGN:?}" "${K450DEMO:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for k in 1 2 3; do
  "$K450CAMPAIGN" --seeds 3 --first 1 --shard $k/3 --jobs 1 --program "$K450DEMO" >"$work/$k.txt" ||
    fail "shard $k/3 failed: $(cat "$work/$k.txt")"
done
"$K450CAMPAIGN" --merge "$work"/{1,2,3}.txt >"$work/all.txt" || fail "the whole set: $(cat "$work/all.txt")"
grep -q '^k450campaign: seeds 1\.\.3, 3 passed' "$work/all.txt" || fail "the whole set: $(cat "$work/all.txt")"

status=0
"$K450CAMPAIGN" --merge "$work"/{1,2}.txt >"$work/two.txt" 2>"$work/two.err" || status=$?
[ "$status" -eq 2 ] || fail "shards 1 and 2 of 3 merged with status $status: $(cat "$work/two.txt")"
grep -qF "shard 3/3 (seeds 3..3) missing" "$work/two.err" || fail "the missing shard not named: $(cat "$work/two.err")"
