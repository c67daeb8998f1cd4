#!/usr/bin/env bash
# cmake --install into a fresh prefix: the programs, a manual page each that
# renders without a warning, and bash completion that offers the options
# the installed programs list.
. "$(dirname "$0")/lib.sh"
prefix="$WORK/prefix"
cmake --install "$BUILD" --prefix "$prefix" >"$WORK/install.log" 2>&1 || fail "install: $(cat "$WORK/install.log")"

expected="bin/k450campaign
bin/k450demo
bin/k450sim
share/bash-completion/completions/k450campaign
share/bash-completion/completions/k450sim
share/doc/k450demo/changelog.gz
share/doc/k450demo/copyright
share/man/man1/k450campaign.1.gz
share/man/man1/k450demo.1.gz
share/man/man1/k450sim.1.gz"
installed=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort)
[ "$installed" = "$expected" ] || fail "installed: $installed"
for program in k450demo k450sim k450campaign; do
  [ -x "$prefix/bin/$program" ] || fail "$program is not executable"
done

check_pages "$prefix/share/man/man1" "$prefix/bin"

# Completion, as bash calls it: the words so far, the one being completed
# last. Bash splits "--replies=PA" at '=' into three words.
touch "$WORK/replies.txt"
PATH="$prefix/bin:$PATH" bash -c '
  . "$1/share/bash-completion/completions/k450sim"
  fail() { echo "FAIL: $*" >&2; exit 1; }
  while IFS="|" read -r words expected; do
    read -ra COMP_WORDS <<<"$words"
    [[ $words == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _k450_complete "${COMP_WORDS[0]}"
    got="${COMPREPLY[*]}"
    [ "$got" = "$expected" ] || fail "completing \"$words\": got \"$got\", expected \"$expected\""
  done <<TABLE
k450sim --bus|--busy=
k450sim --li|--listen
k450sim --tty $2/repl|$2/replies.txt
k450sim --replies = $2/repl|$2/replies.txt
k450sim --replies=$2/repl|--replies=$2/replies.txt
k450sim --baud = 96|
k450sim --ver|--verbose --version
k450campaign --pro|--program
k450campaign --program $2/repl|$2/replies.txt
k450campaign --seeds |
k450campaign --merge $2/repl|$2/replies.txt
k450campaign --merge $2/replies.txt $2/repl|$2/replies.txt
TABLE
' completion "$prefix" "$WORK" || fail "bash completion"
complete_for=$(bash -c ". '$prefix/share/bash-completion/completions/k450campaign'; complete -p k450campaign")
[ "$complete_for" = "complete -F _k450_complete k450campaign" ] || fail "completion for k450campaign: $complete_for"
echo ok
