#!/usr/bin/env bash
# scripts/run.sh as a new user meets it: a fresh copy of the tree (what a
# clone holds: the tracked files, no build), run from another folder; then
# copies with an error planted in the configure step and in a source file.
# The copies reuse this build's objects where their sources are unchanged
# (tests/scripts/reuse_objects.sh), so the build step costs seconds.
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=$work/out

fail() {
  echo "FAIL: $*" >&2
  [ -f "$out" ] && sed 's/^/  | /' "$out" >&2
  exit 1
}

if ! git -C "$K450_SOURCE" rev-parse --git-dir >/dev/null 2>&1; then
  echo "SKIP: $K450_SOURCE is not a git checkout" >&2
  exit 77
fi
export CMAKE_CXX_COMPILER_LAUNCHER=$K450_SOURCE/tests/scripts/reuse_objects.sh
export CMAKE_C_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER
export K450_SOURCE K450_BUILD
user=$work/user
mkdir "$user"

# fresh NAME: a copy of the tree's files as they are now, without what git
# ignores; sets K450_COPY to it.
fresh() {
  K450_COPY=$work/$1
  export K450_COPY
  mkdir "$K450_COPY"
  (cd "$K450_SOURCE" && git ls-files -z --cached --others --exclude-standard |
    tar --null --ignore-failed-read -T - -cf -) 2>/dev/null | tar -C "$K450_COPY" -xf -
}

# run_from_user MACHINE: the copy's run.sh, called from the user's folder.
run_from_user() {
  (cd "$user" && K450_MACHINE=$1 bash "$K450_COPY/scripts/run.sh" 0) >"$out" 2>&1
}

# A fresh copy builds every program the README names and runs k450demo
# where the user stands; an install then finds all it takes.
fresh clean
printf 'at 0.1 ENTER\nafter 2 ESC\n' >"$work/keys"
run_from_user "mode=sim console=headless keys=$work/keys" || fail "run.sh from another folder: status $?"
for step in "checking the Debian packages the build needs" "configuring $K450_COPY/build/default" \
  "building k450demo k450sim k450campaign and their manual pages with $(nproc) jobs" \
  "starting $K450_COPY/build/default/app/k450demo in $user"; do
  grep -qxF "run.sh: $step" "$out" || fail "no step line \"run.sh: $step\""
done
grep -q '^\[[0-9]*/[0-9]*\] ' "$out" || fail "no build progress shown"
[ -s "$user/RDGLOG.TXT" ] || fail "no RDGLOG.TXT where the user stood"
[ ! -e "$K450_COPY/RDGLOG.TXT" ] || fail "RDGLOG.TXT landed in the checkout"
build=$K450_COPY/build/default
"$build/tools/k450sim" --help >"$out" 2>&1 || fail "k450sim --help after run.sh: status $?"
"$build/tools/k450campaign/k450campaign" --seeds 2 --first 1 >"$out" 2>&1 ||
  fail "k450campaign after run.sh: status $?"
# The README's install works after that build alone.
cmake --install "$build" --prefix "$work/prefix" >"$out" 2>&1 || fail "cmake --install after run.sh: status $?"
for file in bin/k450demo bin/k450sim bin/k450campaign share/man/man1/k450demo.1.gz share/man/man1/k450sim.1.gz \
  share/man/man1/k450campaign.1.gz; do
  [ -e "$work/prefix/$file" ] || fail "cmake --install after run.sh put no $file"
done
rm -f "$user/RDGLOG.TXT"

# plant NAME FILE TEXT STEP: a fresh copy with TEXT appended to FILE stops
# run.sh in STEP, non-zero, its last lines showing the error, the program
# not started.
plant() {
  local name=$1 file=$2 text=$3 step=$4 status=0
  fresh "$name"
  printf '\n%s\n' "$text" >>"$K450_COPY/$file"
  run_from_user "mode=sim console=headless keys=$work/keys" || status=$?
  [ "$status" -ne 0 ] || fail "$name: run.sh ended with status 0"
  tail -n 30 "$out" | grep -q "planted $name" || fail "$name: the error is not among the last lines"
  grep -q "^run.sh: $step failed (status $status)" "$out" || fail "$name: no line saying $step failed"
  ! grep -q "^run.sh: starting" "$out" || fail "$name: the program was started"
  [ ! -e "$user/RDGLOG.TXT" ] || fail "$name: the program ran"
}
plant configure-error app/CMakeLists.txt 'message(FATAL_ERROR "planted configure-error")' configuring
plant compile-error app/menu.cpp '#error "planted compile-error"' building
echo "run.sh: fresh copy from another folder, configure and compile errors: all as expected"
