#!/usr/bin/env bash
# Builds the Debian package of the three programs from the default preset
# (build/default/package/k450demo_VERSION_ARCH.deb) and checks it with lintian.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/packages.sh"
# Standard output holds the package's path alone; all else goes to stderr.
"$root/scripts/deps.sh" "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}" >&2
say() { echo "package.sh: $*" >&2; }
build="$root/build/default"
say "configuring $build"
(cd "$root" && cmake --preset default >/dev/null)
say "building what the package holds"
cmake --build "$build" -j "$(nproc)" --target k450_installed >&2
say "making the package"
cpack --config "$build/CPackConfig.cmake" -B "$build/package" >/dev/null
deb=$(ls -t "$build"/package/k450demo_*.deb | head -n 1)
say "checking it with lintian"
# lintian leaves folders of its own in the temporary directory: give it one
# that goes when this ends.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
TMPDIR=$scratch lintian --fail-on error "$deb" >&2 2>/dev/null
echo "$deb"
