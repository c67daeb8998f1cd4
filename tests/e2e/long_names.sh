#!/usr/bin/env bash
# A path or host name in a message is shown whole up to 256 bytes and past
# that by its start and length, in every program: a 100,000-byte name gives
# a line, not 100 KB of stderr.
. "$(dirname "$0")/lib.sh"

path="/tmp/$(printf 'p%.0s' $(seq 99995))"
host=$(printf 'h%.0s' $(seq 100000))
shown='... (100000 bytes)'

# refused HOW ARG...: the program (run as HOW says) ends non-zero, saying
# the name by its start and length in one short message.
refused() {
  local how=$1 status=0
  shift
  case $how in
    demo) (cd "$WORK" && K450_MACHINE="console=headless keys=/dev/null $1" timeout 60 "$K450DEMO" \
            </dev/null >/dev/null 2>"$WORK/err") || status=$? ;;
    *) timeout 60 "$how" "$@" </dev/null >/dev/null 2>"$WORK/err" || status=$? ;;
  esac
  local case="${how##*/} ${1:0:40}..." said
  said=$(head -c 200 "$WORK/err")
  if [ "$status" -eq 0 ]; then
    problems+=("$case: exit status 0")
  elif [ "$(wc -c <"$WORK/err")" -ge 1024 ]; then
    problems+=("$case: $(wc -c <"$WORK/err") bytes on stderr: $said")
  elif ! grep -qF "$shown" "$WORK/err"; then
    problems+=("$case: the name not by its start and length: $said")
  fi
}
problems=()

refused demo "com1=tty:$path"
refused demo "com1=tty:$path,nolock"
refused demo "mode=sim com1=tty:$path"
refused demo "com1=tcp:$host:7"
refused demo "com1=rfc2217:$host:7"
refused demo "mode=sim keys=$path"
refused demo "mode=sim screen=$path"
refused demo "mode=sim trace=$path"
refused demo "mode=sim wave=$path"
refused demo "mode=sim com1=instrument:replies=$path"
refused demo "mode=sim com1=instrument:journal=$path"
refused demo "mode=sim com1.record=$path"
refused "$K450SIM" --tty "$path"
refused "$K450SIM" --listen "$host:7"
refused "$K450SIM" --rfc2217 "$host:7"
refused "$K450SIM" --pty --replies="$path"
refused "$K450SIM" --pty --journal="$path"
refused "$K450CAMPAIGN" --merge "$path"
refused "$K450CAMPAIGN" --program "$path" --seeds 1

[ "${#problems[@]}" -eq 0 ] || fail "$(printf '%s\n' "${problems[@]}")"
