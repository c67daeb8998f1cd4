#!/usr/bin/env bash
# Builds every preset and runs every test. Usage: scripts/test.sh [PRESET...]
# (default: default asan tsan). With CI set, warnings are errors. Then each
# fuzzer runs briefly on its corpus: FUZZ_SECONDS each (default 10, 0 skips).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"
"$root/scripts/deps.sh" "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
cd "$root"
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default asan tsan)
werror=OFF
[ -n "${CI:-}" ] && werror=ON
jobs=$(nproc)
status=0
for preset in "${presets[@]}"; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" -DK450_WERROR="$werror" -DK450_TESTS=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset: test"
  skip=()
  # ThreadSanitizer has nothing to find in the long single-threaded
  # simulation runs, which the other builds run; under it they take minutes.
  [ "$preset" = tsan ] && skip=(-E '^Sim/|^campaign_ci$|InSimulation|OverManySeeds')
  if ! ctest --preset "$preset" -j "$jobs" --timeout 600 "${skip[@]}"; then
    status=1
  fi
done
if [ "${FUZZ_SECONDS:-10}" != 0 ]; then
  echo "=== fuzz: ${FUZZ_SECONDS:-10} s per target"
  "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-10}" || status=1
fi
exit $status
