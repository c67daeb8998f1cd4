#!/usr/bin/env bash
# The Debian package: made by cpack from the build tree, accepted by
# lintian, its dependencies declared; extracted, its programs run from the
# extracted tree.
. "$(dirname "$0")/lib.sh"
cpack --config "$BUILD/CPackConfig.cmake" -B "$WORK/out" >"$WORK/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$WORK/cpack.log")"
deb=$(ls "$WORK"/out/k450demo_*.deb)
[ "$(basename "$deb")" = "k450demo_${K450_VERSION}_$(dpkg --print-architecture).deb" ] || fail "package name $deb"

# lintian leaves folders of its own in the temporary directory: here, in WORK.
mkdir "$WORK/tmp"
TMPDIR=$WORK/tmp lintian --fail-on error "$deb" >"$WORK/lintian.log" 2>&1 || fail "lintian: $(cat "$WORK/lintian.log")"
depends=$(dpkg-deb -f "$deb" Depends)
# The copyright file, machine-readable, carries the LICENSE's notice.
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/k450demo/copyright >"$WORK/copyright"
grep -qx "License: Expat" "$WORK/copyright" || fail "the copyright file names no Expat licence: $(cat "$WORK/copyright")"
notice=$(sed -n '/^Permission is hereby granted/,$p' "$(dirname "$0")/../../LICENSE" | sed 's/^$/./; s/^/ /')
[ "$(sed -n '/^ Permission is hereby granted/,$p' "$WORK/copyright")" = "$notice" ] ||
  fail "the copyright file's licence text is not the LICENSE's"
for library in libc6 libncursesw6 libtinfo6 libtelnet2; do
  grep -q "\\b$library\\b" <<<"$depends" || fail "Depends lacks $library: $depends"
done

root="$WORK/root"
dpkg-deb -x "$deb" "$root"
bin="$root/usr/bin"
version=$("$bin/k450demo" --version)
grep -Eq "^k450demo $K450_VERSION( |\$)" <<<"$version" || fail "k450demo --version: $version"
check_pages "$root/usr/share/man/man1" "$bin"

# A short simulation in a folder of its own: the test starts, logs, ends on
# Escape.
run="$WORK/run"
mkdir "$run"
printf 'at 0.1 ENTER\nat 3 ESC\n' >"$WORK/keys.txt"
(cd "$run" && K450_MACHINE="mode=sim keys=$WORK/keys.txt screen=$WORK/screen.txt" "$bin/k450demo" </dev/null) \
  2>"$WORK/err" || fail "the simulation ended with status $?: $(cat "$WORK/err")"
lines=$(grep -c $'\r$' "$run/RDGLOG.TXT" || true)
[ "$lines" -ge 10 ] || fail "the simulation logged $lines lines"
grep -q "DATA is" "$WORK/screen.txt" || fail "final screen: $(cat "$WORK/screen.txt")"

# The campaign finds the k450demo installed beside it.
"$bin/k450campaign" --seeds 2 --jobs 2 >"$WORK/campaign.txt" 2>&1 || fail "campaign: $(cat "$WORK/campaign.txt")"
grep -q "2 passed, 0 failed" "$WORK/campaign.txt" || fail "campaign: $(cat "$WORK/campaign.txt")"
echo ok
