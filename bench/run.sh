#!/usr/bin/env bash
# Builds the default preset and measures every performance target, printing
# each figure against its bound, saying on standard error which stage runs
# and how long each took. Options go to bench/measure.py
# (--seconds N: length of each whole-program run; --only NAME,...).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"
"$root/scripts/deps.sh" "${BUILD_PACKAGES[@]}" python3 python3-serial
cd "$root"
began=$SECONDS
echo "== building k450demo, k450sim and bench_machine ..." >&2
cmake --preset default >/dev/null
cmake --build --preset default -j "$(( $(nproc) < 6 ? $(nproc) : 6 ))" \
  --target k450demo k450sim k450campaign bench_machine >/dev/null
echo "== building: $((SECONDS - began)) s" >&2
# Debian's Python: it has python3-serial for the reference poller.
exec /usr/bin/python3 "$root/bench/measure.py" --build "$root/build/default" "$@"
