#!/usr/bin/env bash
# Builds the libFuzzer harnesses (preset fuzz) and runs each for SECONDS on
# its committed corpus. Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
# (default 60 s, every target). New inputs go to build/fuzz/corpus/TARGET;
# a crash leaves its input in build/fuzz/crashes/TARGET and fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"
"$root/scripts/deps.sh" "${BUILD_PACKAGES[@]}" clang libclang-rt-14-dev
cd "$root"
seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=()
  for dir in tests/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]/%/_fuzz}" >/dev/null
status=0
for target in "${targets[@]}"; do
  fuzzer="build/fuzz/tests/fuzz/${target}_fuzz"
  if [ ! -x "$fuzzer" ]; then
    echo "=== $target: no harness built" >&2
    status=1
    continue
  fi
  work="build/fuzz/corpus/$target"
  crashes="build/fuzz/crashes/$target"
  mkdir -p "$work" "$crashes"
  echo "=== $target: ${seconds} s"
  if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$crashes/" "$work" "tests/fuzz/corpus/$target" 2>"build/fuzz/$target.log"; then
    tail -n 40 "build/fuzz/$target.log" >&2
    echo "=== $target: FAILED; inputs in $crashes" >&2
    status=1
  else
    grep -E '^stat::number_of_executed_units|^stat::new_units_added' "build/fuzz/$target.log" | tr '\n' ' '
    echo
  fi
done
exit $status
