#!/bin/bash
# A home router with a real UPnP Internet Gateway Device (miniupnpd) in three network namespaces,
# for the port-mapping tests. Needs root, iproute2, nftables and miniupnpd-nftables.
#
#   upnp-gateway.sh up DIR PREFIX [public|private|zero]
#   upnp-gateway.sh down DIR PREFIX
#
# Namespaces: PREFIXw "the internet" (eth0 100.128.0.2), PREFIXr the router (wan0 facing PREFIXw,
# lan0 10.77.0.1/24), PREFIXc a client on the LAN (eth0 10.77.0.2, default route via the router).
# Modes: public (default): wan0 holds 100.128.0.1, a public-looking address that exists only in
# these namespaces; miniupnpd forwards mapped ports to the client through its nftables DNAT rules.
# private: wan0 holds 192.168.50.1; miniupnpd then reports no external address and refuses
# mappings. zero: instead of miniupnpd, upnp_zero_gateway.py answers as a gateway reporting the
# external address 0.0.0.0 (miniupnpd never reports that one). DIR receives the configuration,
# the pid file and the gateway's log.
set -euo pipefail
cmd=$1
dir=$2
prefix=$3
mode=${4:-public}
w=${prefix}w
r=${prefix}r
c=${prefix}c
here=$(cd "$(dirname "$0")" && pwd)

down() {
  local pid
  pid=$(cat "$dir/gateway.pid" 2>/dev/null || true)  # miniupnpd removes its pid file as it ends
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    rm -f "$dir/gateway.pid"
  fi
  for ns in "$w" "$r" "$c"; do ip netns del "$ns" 2>/dev/null || true; done
}

if [ "$cmd" = down ]; then
  down
  exit 0
fi

down
mkdir -p "$dir"
trap 'down' ERR
case $mode in
  private) ext=192.168.50.1 ;;
  *) ext=100.128.0.1 ;;
esac
for ns in "$w" "$r" "$c"; do
  ip netns add "$ns"
  ip -n "$ns" link set lo up
done
ip link add wan0 netns "$r" type veth peer name eth0 netns "$w"
ip link add lan0 netns "$r" type veth peer name eth0 netns "$c"
ip -n "$r" addr add "$ext/24" dev wan0
ip -n "$w" addr add 100.128.0.2/24 dev eth0
ip -n "$r" addr add 10.77.0.1/24 dev lan0
ip -n "$c" addr add 10.77.0.2/24 dev eth0
ip -n "$r" link set wan0 up
ip -n "$r" link set lan0 up
ip -n "$w" link set eth0 up
ip -n "$c" link set eth0 up
ip -n "$w" route add default dev eth0
ip -n "$c" route add default via 10.77.0.1
ip -n "$r" route add default dev wan0
ip netns exec "$r" sysctl -qw net.ipv4.ip_forward=1

if [ "$mode" = zero ]; then
  ip netns exec "$r" /usr/bin/python3 "$here/upnp_zero_gateway.py" 10.77.0.1 5555 > "$dir/gateway.log" 2>&1 &
  echo $! > "$dir/gateway.pid"
else
  ip netns exec "$r" nft -f - <<'NFT'
table inet filter {
  chain forward {
    type filter hook forward priority 0; policy drop;
    ct state established,related accept
    iifname "lan0" oifname "wan0" accept
    jump miniupnpd
  }
  chain miniupnpd { }
  chain prerouting {
    type nat hook prerouting priority -100; policy accept;
    jump prerouting_miniupnpd
  }
  chain postrouting {
    type nat hook postrouting priority 100; policy accept;
    jump postrouting_miniupnpd
    oifname "wan0" masquerade
  }
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
}
NFT
  cat > "$dir/miniupnpd.conf" <<CONF
ext_ifname=wan0
listening_ip=lan0
http_port=5555
enable_natpmp=no
enable_upnp=yes
secure_mode=yes
system_uptime=yes
uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b
friendly_name=test gateway
upnp_table_name=filter
upnp_nat_table_name=filter
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
allow 1024-65535 10.77.0.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
  ip netns exec "$r" /usr/sbin/miniupnpd -f "$dir/miniupnpd.conf" -P "$dir/gateway.pid" -d > "$dir/gateway.log" 2>&1 &
fi

# Ready once the gateway answers HTTP on the LAN side.
for _ in $(seq 100); do
  if ip netns exec "$r" ss -Hltn 'sport = :5555' | grep -q .; then
    [ -s "$dir/gateway.pid" ] && exit 0
  fi
  sleep 0.1
done
echo "upnp-gateway: the gateway did not start; its log:" >&2
cat "$dir/gateway.log" >&2
down
exit 1
