#!/bin/bash
# Network namespaces joined by a bridge, for tests that run several programs as separate hosts.
# Usage: netns-bridge.sh PREFIX COUNT
#   Makes PREFIX-br (holding the bridge) and PREFIX-1 .. PREFIX-COUNT, each with device eth0 at
#   10.98.0.<i>/24 on the bridge. Needs root. Undo with netns-cleanup.sh PREFIX-br PREFIX-1 ...
set -euo pipefail
prefix=$1
count=$2
ip netns add "$prefix-br"
ip -n "$prefix-br" link add br0 type bridge
ip -n "$prefix-br" link set br0 up
ip -n "$prefix-br" link set lo up
for i in $(seq 1 "$count"); do
  ns="$prefix-$i"
  ip netns add "$ns"
  ip link add eth0 netns "$ns" type veth peer name "p$i" netns "$prefix-br"
  ip -n "$prefix-br" link set "p$i" master br0
  ip -n "$prefix-br" link set "p$i" up
  ip -n "$ns" addr add "10.98.0.$i/24" dev eth0
  ip -n "$ns" link set eth0 up
  ip -n "$ns" link set lo up
done
