#!/usr/bin/env bash
# Builds k450demo, k450sim, k450campaign and their manual pages, then starts k450demo on the
# default machine in the directory this was called from, so that RDGLOG.TXT
# lands there. Arguments are passed to the program (the pause after each
# reading, in seconds). Each step says what it does; a step that fails stops
# the script with its last lines and a non-zero status.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"
build="$root/build/default"
programs=(k450demo k450sim k450campaign)
jobs=$(nproc)
log=$(mktemp "${TMPDIR:-/tmp}/k450-run.XXXXXX")
trap 'rm -f "$log"' EXIT

say() { echo "run.sh: $*" >&2; }

# A failed step: what it was, its status and its last lines, from its log
# when its output was kept there, else they are just above.
fail() {
  local what=$1 status=$2
  if [ -s "$log" ]; then
    say "$what failed (status $status); its last lines:"
    tail -n 25 "$log" | sed 's/^/  /' >&2
  else
    say "$what failed (status $status); its last lines are above"
  fi
  exit "$status"
}

say "checking the Debian packages the build needs"
"$root/scripts/deps.sh" "${BUILD_PACKAGES[@]}" || fail "checking the packages" $?

say "configuring $build"
(cd "$root" && cmake --preset default) >"$log" 2>&1 || fail "configuring" $?

# The build's own progress goes straight to the terminal; on an error the
# compiler's message is the last thing it shows.
# What an install takes (the manual pages too), so that cmake --install
# works after this build.
say "building ${programs[*]} and their manual pages with $jobs jobs"
: >"$log"
cmake --build "$build" -j "$jobs" --target k450_installed >&2 || fail "building" $?

say "starting $build/app/k450demo in $PWD"
rm -f "$log"  # the trap goes with the exec
exec "$build/app/k450demo" "$@"
