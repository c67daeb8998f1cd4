#!/usr/bin/env bash
# Builds every preset and runs every test. Usage: scripts/test.sh [PRESET...]
# (default: default asan tsan). With CI set, warnings are errors. Then each
# fuzzer runs briefly on its corpus: FUZZ_SECONDS each (default 10, 0 skips).
# Each stage says when it starts and how long it took; a table of them ends
# the run, however it ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"
cd "$root"
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default asan tsan)
werror=OFF
[ -n "${CI:-}" ] && werror=ON
jobs=$(nproc)
status=0

stage_name=""
stage_began=0
took=()
failed_tests=()
# stage NAME: ends the stage before it and starts NAME.
stage() {
  stage_end
  stage_name=$1 stage_began=$SECONDS
  echo "=== $stage_name ..."
}
stage_end() {
  [ -n "$stage_name" ] || return 0
  local seconds=$((SECONDS - stage_began))
  echo "=== $stage_name: $seconds s"
  took+=("$(printf '%-28s %5d s' "$stage_name" "$seconds")")
  stage_name=""
}
summary() {
  local code=$?
  [ -z "$stage_name" ] || { [ $code = 0 ] || stage_name="$stage_name (failed)"; stage_end; }
  echo "=== stages:"
  printf '    %s\n' "${took[@]}"
  # The failures again at the very end, where a log cut to its tail still
  # shows them.
  if [ ${#failed_tests[@]} -gt 0 ]; then
    echo "=== failed tests:"
    printf '    %s\n' "${failed_tests[@]}"
  fi
  echo "=== all: $SECONDS s"
}
trap summary EXIT

# What apt-get and dpkg say goes to a file, shown only when the install
# fails: a first run installs hundreds of lines' worth.
stage "Debian packages"
packages_log=$(mktemp "${TMPDIR:-/tmp}/k450-packages.XXXXXX")
if ! "$root/scripts/deps.sh" "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" >"$packages_log" 2>&1; then
  cat "$packages_log" >&2
  rm -f "$packages_log"
  exit 1
fi
grep '^Installing: ' "$packages_log" || true
rm -f "$packages_log"

# No folder includes one above it: a climbing include fails here, before
# any build.
stage "floors"
python3 scripts/check_floors.py
for preset in "${presets[@]}"; do
  stage "$preset: configure and build"
  cmake --preset "$preset" -DK450_WERROR="$werror" -DK450_TESTS=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  stage "$preset: test"
  skip=()
  # ThreadSanitizer has nothing to find in the long single-threaded
  # simulation runs, which the other builds run; under it they take minutes.
  # Nor in the test of a reply lost to a busy thread on every core: under
  # its several-fold slowdown the receive handler can come later than the
  # 16550A's two characters of slack after its trigger, and the UART then
  # overruns as a real one would on a CPU that slow (seen on two loaded
  # cores); the other builds hold the program to it.
  [ "$preset" = tsan ] && skip=(-E '^Sim/|^campaign_ci$|InSimulation|OverManySeeds|EveryCoreBusy')
  if ! ctest --preset "$preset" -j "$jobs" --timeout 600 "${skip[@]}"; then
    status=1
    stage_name="$stage_name (failed)"
    failed_log="build/$preset/Testing/Temporary/LastTestsFailed.log"
    if [ -f "$failed_log" ]; then
      while IFS= read -r line; do failed_tests+=("$preset: ${line#*:}"); done <"$failed_log"
      # Once more, alone and with their output, so the end of the log tells
      # a fault from a flake. The stage stays failed either way.
      rerun_log="build/$preset/Testing/Temporary/rerun.log"
      if ctest --preset "$preset" --rerun-failed --output-on-failure --timeout 300 >"$rerun_log" 2>&1; then
        failed_tests+=("$preset: the above passed when run again alone")
      else
        failed_tests+=("$preset: run again alone, not all passed; the end of that run:")
        while IFS= read -r line; do failed_tests+=("  $line"); done < <(tail -n 60 "$rerun_log")
      fi
    fi
  fi
done
if [ "${FUZZ_SECONDS:-10}" != 0 ]; then
  stage "fuzz: ${FUZZ_SECONDS:-10} s per target"
  "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-10}" || { status=1; stage_name="$stage_name (failed)"; }
fi
stage_end
exit $status
