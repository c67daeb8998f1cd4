#!/usr/bin/env bash
# Compiler launcher for a fresh copy of the tree (K450_COPY): a source that
# is byte for byte the one in K450_SOURCE is not compiled again, its object
# is copied from the build in K450_BUILD; anything else is compiled. Only
# the source file itself is compared, so an error planted to be found must
# be planted in a source file, not a header.
set -euo pipefail
object='' depfile='' source=''
args=("$@")
for ((i = 0; i + 1 < ${#args[@]}; i++)); do
  case ${args[i]} in
    -o) object=${args[i + 1]} ;;
    -MF) depfile=${args[i + 1]} ;;
    -c) source=${args[i + 1]} ;;
  esac
done
inside=${source#"$K450_COPY"/}
if [ -n "$object" ] && [ -n "$source" ] && [ "$inside" != "$source" ] && [ -f "$K450_BUILD/$object" ] &&
  cmp -s "$source" "$K450_SOURCE/$inside"; then
  cp "$K450_BUILD/$object" "$object"
  if [ -n "$depfile" ]; then echo "$object: $source" >"$depfile"; fi
  exit 0
fi
exec "$@"
