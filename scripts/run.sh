#!/usr/bin/env bash
# Builds k450demo and starts it on the default machine. Arguments are passed
# to the program (the pause after each reading, in seconds).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"
"$root/scripts/deps.sh" "${BUILD_PACKAGES[@]}"
cd "$root"
cmake --preset default >/dev/null
cmake --build --preset default --target k450demo >/dev/null
exec "$root/build/default/app/k450demo" "$@"
