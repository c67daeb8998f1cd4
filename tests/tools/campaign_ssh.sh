#!/usr/bin/env bash
# The campaign spread over machines as the README's recipe spreads it: GNU
# parallel sends the shards over ssh to two machines, here two sshds of
# Debian's openssh-server on 127.0.0.2 and 127.0.0.3 with host keys and an
# authorised key made for this run; each machine runs its shards and its
# summary comes back. What the merge of those summaries says must equal one
# unsharded run of the same seeds.
set -euo pipefail
: "${K450CAMPAIGN:?}" "${K450DEMO:?}"
sshd=/usr/sbin/sshd
for need in "$sshd" ssh ssh-keygen parallel; do
  command -v "$need" >/dev/null || { echo "SKIP: $need is not installed" >&2; exit 77; }
done

work=$(mktemp -d)
daemons=()
cleanup() {
  for pid in "${daemons[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do [ -s "$log" ] && sed "s|^|  $(basename "$log"): |" "$log" >&2; done
  exit 1
}

# sshd run as root wants its privilege separation folder, which the
# package's service makes at boot.
[ "$(id -u)" -ne 0 ] || mkdir -p /run/sshd
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.2", 0)); print(s.getsockname()[1])')
ssh-keygen -q -t ed25519 -N '' -C k450-test-client -f "$work/client"
cp "$work/client.pub" "$work/authorized_keys"
: >"$work/known_hosts"
cat >"$work/ssh_config" <<EOF
Host node2
  HostName 127.0.0.2
Host node3
  HostName 127.0.0.3
Host *
  Port $port
  User $(id -un)
  IdentityFile $work/client
  IdentitiesOnly yes
  UserKnownHostsFile $work/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  ConnectTimeout 10
EOF
for host in 127.0.0.2 127.0.0.3; do
  ssh-keygen -q -t ed25519 -N '' -C "k450-test-$host" -f "$work/host-$host"
  # The host keys were made here, so the client knows them beforehand and
  # checks them strictly.
  echo "[$host]:$port $(cut -d' ' -f1,2 "$work/host-$host.pub")" >>"$work/known_hosts"
  # StrictModes would refuse an authorised-keys file under the world-writable
  # temporary folder; the folder itself is the run's own (mode 700).
  cat >"$work/sshd-$host.conf" <<EOF
ListenAddress $host:$port
HostKey $work/host-$host
AuthorizedKeysFile $work/authorized_keys
AllowUsers $(id -un)
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
UsePAM no
StrictModes no
PidFile $work/sshd-$host.pid
LogLevel ERROR
EOF
  "$sshd" -D -e -f "$work/sshd-$host.conf" 2>"$work/sshd-$host.log" &
  daemons+=($!)
done
for node in node2 node3; do
  for _ in $(seq 100); do
    ssh -F "$work/ssh_config" "$node" true 2>"$work/ssh-$node.log" && continue 2
    sleep 0.1
  done
  fail "$node: sshd did not let the run's key in"
done

seeds=60 first=501
# A summary's first line ends with the time it took and the jobs it ran on,
# which differ between the runs; everything else must agree.
outcome() { sed -E '1s/, [0-9.]+ s on [0-9]+ jobs?$//' "$@"; }

"$K450CAMPAIGN" --seeds $seeds --first $first --jobs 2 --program "$K450DEMO" >"$work/whole.txt" ||
  fail "the unsharded run failed: $(cat "$work/whole.txt")"

# Four shards over two machines, one shard at a time on each, each shard on
# one core of its machine here (CI's two cores run both at once); without
# --jobs a shard takes every core of the machine it runs on.
mkdir "$work/shards"
parallel --ssh "ssh -F $work/ssh_config" --sshlogin 1/node2,1/node3 --halt never \
  --results "$work/shards/{}.txt" --joblog "$work/joblog" \
  "$K450CAMPAIGN --seeds $seeds --first $first --shard {}/4 --jobs 1 --program $K450DEMO" \
  ::: 1 2 3 4 >"$work/parallel.log" 2>&1 || fail "a shard failed: $(cat "$work/parallel.log")"
ran_on=$(cat "$work"/shards/*.txt | grep -c '^k450campaign: seeds' || true)
[ "$ran_on" = 4 ] || fail "4 shard summaries expected, $ran_on came back"
"$K450CAMPAIGN" --merge "$work"/shards/{1,2,3,4}.txt >"$work/merged.txt" ||
  fail "the merge failed: $(cat "$work/merged.txt")"
diff <(outcome "$work/whole.txt") <(outcome "$work/merged.txt") >"$work/diff.log" ||
  fail "the merged summary differs from the unsharded run"

# parallel's job log names the machine of every shard: both took some.
for node in node2 node3; do
  grep -q "$node" "$work/joblog" || fail "no shard ran on $node: $(cat "$work/joblog")"
done

echo "PASS: $seeds seeds in 4 shards over two machines merge to the unsharded summary"
