#!/bin/bash
# Two network namespaces joined by a veth pair, for the network tests that need a real link with
# loss. Usage: netns-setup.sh NS_A NS_B [LOSS_PERCENT]
#   NS_A holds device va with 10.97.0.1/30, NS_B device vb with 10.97.0.2/30.
#   With LOSS_PERCENT > 0, an nftables rule on each side's ingress drops that share of the UDP
#   datagrams at random (this kernel has no netem; dropping on the sender's output hook would make
#   sendto fail, so the drop is on the receiving side).
# Needs root. Undo with netns-cleanup.sh NS_A NS_B (deleting a namespace removes its devices and
# rules).
set -euo pipefail
a=$1
b=$2
loss=${3:-0}
ip netns add "$a"
ip netns add "$b"
ip link add va netns "$a" type veth peer name vb netns "$b"
ip -n "$a" addr add 10.97.0.1/30 dev va
ip -n "$b" addr add 10.97.0.2/30 dev vb
for ns in "$a" "$b"; do ip -n "$ns" link set lo up; done
ip -n "$a" link set va up
ip -n "$b" link set vb up
if [ "$loss" -gt 0 ]; then
  for pair in "$a:va" "$b:vb"; do
    ns=${pair%%:*}
    dev=${pair##*:}
    ip netns exec "$ns" nft -f - <<NFT
table netdev impair {
  chain ingress {
    type filter hook ingress device "$dev" priority 0; policy accept;
    meta l4proto udp numgen random mod 100 < $loss counter drop
  }
}
NFT
  done
fi
