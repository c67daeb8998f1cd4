#!/usr/bin/env bash
# --help, -h and --version of every program: on standard output, status 0,
# nothing on standard error, whatever K450_MACHINE holds. Then k450demo's
# help against its description parser: the items it lists are the ones the
# parser names as accepted.
set -euo pipefail
: "${K450DEMO:?}" "${K450SIM:?}" "${K450CAMPAIGN:?}" "${K450_VERSION:?}"
LICENSE=$(dirname "$0")/../../LICENSE
head -n 1 "$LICENSE" | grep -qx "MIT License" || { echo "FAIL: $LICENSE is not the MIT licence" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# A refusal as one line: the program folds it into lines of 80 columns.
unfolded() { sed -e ':a' -e 'N' -e '$!ba' -e 's/\n  / /g'; }

version_line() { echo "^$1 ${K450_VERSION//./\\.}( \\(git [^ )]+\\))?\$"; }

# program | argument | K450_MACHINE | the first line of standard output
while IFS='|' read -r program argument machine first; do
  [ -n "$program" ] || continue
  name=$(basename "$program")
  K450_MACHINE=$machine "$program" $argument </dev/null >"$WORK/out" 2>"$WORK/err" &&
    status=0 || status=$?
  [ "$status" = 0 ] || fail "$name $argument: status $status"
  [ ! -s "$WORK/err" ] || fail "$name $argument: wrote to standard error: $(cat "$WORK/err")"
  head -n 1 "$WORK/out" | grep -Eq -- "$first" ||
    fail "$name $argument: first line \"$(head -n 1 "$WORK/out")\", expected /$first/"
  if [ "$argument" = --version ]; then
    # Then the LICENSE's copyright line and the licence's name.
    [ "$(sed -n 2p "$WORK/out")" = "$(grep -m 1 '^Copyright (c) ' "$LICENSE")" ] ||
      fail "$name --version: \"$(sed -n 2p "$WORK/out")\" is not the LICENSE's copyright line"
    sed -n 3p "$WORK/out" | grep -q "MIT License" || fail "$name --version does not name the licence"
    [ "$(wc -l <"$WORK/out")" = 3 ] || fail "$name --version: $(wc -l <"$WORK/out") lines"
  fi
done <<TABLE
$K450DEMO|--help||^Usage: k450demo \[PAUSE-SECONDS\]$
$K450DEMO|-h||^Usage: k450demo
$K450DEMO|--help|mode=bogus|^Usage: k450demo
$K450DEMO|--version||$(version_line k450demo)
$K450DEMO|--version|com1=tty:/nonexistent|$(version_line k450demo)
$K450SIM|--help||^Usage: k450sim \(--pty
$K450SIM|-h||^Usage: k450sim
$K450SIM|--version||$(version_line k450sim)
$K450CAMPAIGN|--help||^Usage: k450campaign
$K450CAMPAIGN|-h||^Usage: k450campaign
$K450CAMPAIGN|--version||$(version_line k450campaign)
TABLE

# An unknown option goes to standard error with status 2, before anything
# starts, and points at --help, even with --help after it.
for program in "$K450DEMO" "$K450SIM" "$K450CAMPAIGN"; do
  for argument in --no-such-option --bogus --verison -x - -- "-x --help"; do
    name="$(basename "$program") $argument"
    (cd "$WORK" && K450_MACHINE="mode=sim console=headless" "$program" $argument </dev/null \
      >"$WORK/out" 2>"$WORK/err") && status=0 || status=$?
    [ "$status" = 2 ] || fail "$name: status $status"
    [ ! -s "$WORK/out" ] || fail "$name: wrote to standard output"
    grep -q -- "--help" "$WORK/err" || fail "$name: the refusal does not point at --help: $(cat "$WORK/err")"
    [ ! -e "$WORK/RDGLOG.TXT" ] || fail "$name: the program ran"
  done
done
# A number stays k450demo's pause, negative and odd ones too (atof's reading).
printf 'at 0.1 ESC\n' >"$WORK/keys.txt"
for pause in 5 -2 -.5 -0x10 -inf -nan -2abc abc; do
  (cd "$WORK" && K450_MACHINE="mode=sim console=headless keys=keys.txt" "$K450DEMO" "$pause" </dev/null \
    >/dev/null 2>"$WORK/err") && status=0 || status=$?
  [ "$status" = 0 ] && [ ! -s "$WORK/err" ] || fail "k450demo $pause: status $status, $(cat "$WORK/err")"
done

# k450demo's help lists each machine description item on a line of its own,
# the same items the parser accepts (com1-com4 as comN).
K450_MACHINE=no-such-item=1 "$K450DEMO" </dev/null 2>&1 >/dev/null | unfolded >"$WORK/err" || true
accepted=$(sed -n 's/.*; accepted: //p' "$WORK/err" | tr -d ' ' | tr ',' '\n' | sed 's/^com1-com4$/comN/' | sort)
[ -n "$accepted" ] || fail "no accepted items in: $(cat "$WORK/err")"
listed=$("$K450DEMO" --help | sed -n -E 's/^  ([a-zN.]+)=.*/\1/p' | sort)
[ "$accepted" = "$listed" ] || fail "help lists: $(echo $listed); the parser accepts: $(echo $accepted)"
# and each UART the parser knows on the comN.uart line.
K450_MACHINE=com1.uart=no-such-uart "$K450DEMO" </dev/null 2>&1 >/dev/null | unfolded >"$WORK/err" || true
uarts=$(sed -n 's/.*; accepted: //p' "$WORK/err" | tr -d ' ' | tr ',' ' ')
[ -n "$uarts" ] || fail "no accepted UARTs in: $(cat "$WORK/err")"
line=$("$K450DEMO" --help | grep '^  comN.uart=')
for uart in $uarts; do
  grep -Eq "[ ,]$uart[ ,;]" <<<"$line" || fail "k450demo --help lacks the UART $uart: $line"
done
# and each cable, in the CABLE paragraph.
K450_MACHINE=com1=no-such-cable "$K450DEMO" </dev/null 2>&1 >/dev/null | unfolded >"$WORK/err" || true
cables=$(sed -n 's/.*; accepted: //p' "$WORK/err" | sed 's/, /\n/g' | sed -n -E 's/^ *([a-z0-9]+).*/\1/p')
[ -n "$cables" ] || fail "no accepted cables in: $(cat "$WORK/err")"
paragraph=$("$K450DEMO" --help | sed -n '/^CABLE:/,/^$/p')
for cable in $cables; do
  grep -Eq "(^|[ (])$cable\b" <<<"$paragraph" || fail "k450demo --help does not list the cable $cable"
done
"$K450DEMO" --help | grep -q "man k450demo" || fail "k450demo --help does not point at the manual page"

# Every line fits an 80-column terminal.
for program in "$K450DEMO" "$K450SIM" "$K450CAMPAIGN"; do
  long=$("$program" --help | awk 'length($0) > 79')
  [ -z "$long" ] || fail "$(basename "$program") --help: lines over 79 columns: $long"
done
echo "ok"
