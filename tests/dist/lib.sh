# Helpers for the install and package tests. Sourced; the test sets BUILD
# (the build tree) and K450_VERSION.
set -euo pipefail
: "${BUILD:?}" "${K450_VERSION:?}"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# A refusal as one line: the program folds it into lines of 80 columns.
unfolded() { sed -e ':a' -e 'N' -e '$!ba' -e 's/\n  / /g'; }

# check_pages DIR: every page in DIR renders without a warning, and each
# documents what its program's --help lists; PROGRAMS is where they are.
check_pages() {
  local dir=$1 bin=$2 page text option
  for page in k450demo k450sim k450campaign; do
    [ -f "$dir/$page.1.gz" ] || fail "no manual page $dir/$page.1.gz"
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$dir/$page.1.gz" >"$WORK/$page.txt" 2>"$WORK/$page.err" ||
      fail "man -l $page.1.gz failed: $(cat "$WORK/$page.err")"
    [ ! -s "$WORK/$page.err" ] || fail "$page.1 renders with warnings: $(cat "$WORK/$page.err")"
    grep -q "k450demo $K450_VERSION" "$WORK/$page.txt" || fail "$page.1 does not carry the version $K450_VERSION"
    # Each option --help lists has an entry of its own in the page.
    for option in $("$bin/$page" --help | sed -n -E 's/^ +(-[a-z], )?(--[a-z0-9-]+).*/\2/p'); do
      grep -Eq -- "^ +(-[a-z], )?$option\\b" "$WORK/$page.txt" ||
        fail "$page.1 does not describe $option, which $page --help lists"
    done
  done
  text="$WORK/k450demo.txt"
  for section in SYNOPSIS DESCRIPTION OPTIONS "MACHINE DESCRIPTION" FILES "KEY SCRIPT" "SCREEN DUMP" TRACE \
      "INSTRUMENT JOURNAL" "EXIT STATUS" ENVIRONMENT; do
    grep -q "^$section\$" "$text" || fail "k450demo.1 has no $section section"
  done
  # The machine description's items and the instrument's options, as the
  # parser names them.
  K450_MACHINE=no-such-item=1 "$bin/k450demo" </dev/null 2>&1 >/dev/null | unfolded >"$WORK/err" || true
  for item in $(sed -n 's/.*; accepted: //p' "$WORK/err" | tr -d ' ' | tr ',' ' ' | sed 's/com1-com4/comN/'); do
    grep -Eq "^ +$item=" "$text" || fail "k450demo.1 does not describe the item $item="
  done
  K450_MACHINE=com1=no-such-cable "$bin/k450demo" </dev/null 2>&1 >/dev/null | unfolded >"$WORK/err" || true
  for cable in $(sed -n 's/.*; accepted: //p' "$WORK/err" | sed 's/, /\n/g' | sed -n -E 's/^ *([a-z0-9]+).*/\1/p'); do
    grep -Eq "^ +$cable\b" "$text" || fail "k450demo.1 does not describe the cable $cable"
  done
  for option in $("$bin/k450sim" --help | sed -n '/^Instrument:/,/^$/s/^  --\([a-z-]*\).*/\1/p'); do
    grep -Eq "(^ +|, )$option(=|,|\$)" "$text" || fail "k450demo.1 does not describe the instrument option $option"
  done
}
