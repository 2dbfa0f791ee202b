#!/usr/bin/env bash
# A home network in network namespaces: a LAN host (10.78.0.2) behind a
# gateway (10.78.0.1 | 100.128.77.1, an address miniupnpd takes as public)
# whose WAN side ends in a namespace of its own, so nothing leaves the lab.
# The gateway carries the nftables chains miniupnpd fills.
#
#   upnp_lab.sh up SUFFIX          namespaces ovln/ovgw/ovwn + SUFFIX
#   upnp_lab.sh config SUFFIX DIR [DENIED_PORT]
#                                  writes DIR/miniupnpd.conf
#   upnp_lab.sh down SUFFIX
set -euo pipefail

cmd=$1
s=$2
lan=ovln$s gw=ovgw$s wan=ovwn$s

case $cmd in
  down)
    for n in $lan $gw $wan; do ip netns del "$n" 2>/dev/null || true; done
    exit 0 ;;
  config)
    dir=$3
    denied=${4:-}
    {
      echo "ext_ifname=g1$s"
      echo "listening_ip=g0$s"
      echo "http_port=5555"
      echo "enable_natpmp=no"
      echo "enable_upnp=yes"
      echo "secure_mode=yes"
      echo "system_uptime=no"
      echo "uuid=3b0b6d2e-5c1a-4a3e-9d6f-0c2b9e7a1f11"
      echo "upnp_table_name=ovlab"
      echo "upnp_nat_table_name=ovlab"
      echo "upnp_forward_chain=miniupnpd"
      echo "upnp_nat_chain=prerouting_miniupnpd"
      echo "upnp_nat_postrouting_chain=postrouting_miniupnpd"
      [ -n "$denied" ] && echo "deny $denied 10.78.0.0/24 0-65535"
      echo "allow 1024-65535 10.78.0.0/24 1024-65535"
      echo "deny 0-65535 0.0.0.0/0 0-65535"
    } > "$dir/miniupnpd.conf"
    exit 0 ;;
  up) ;;
  *) echo "unknown command $cmd" >&2; exit 2 ;;
esac

for n in $lan $gw $wan; do ip netns add "$n"; ip -n "$n" link set lo up; done
ip link add l0$s netns $lan type veth peer name g0$s netns $gw
ip link add g1$s netns $gw type veth peer name w0$s netns $wan
ip -n $lan addr add 10.78.0.2/24 dev l0$s
ip -n $lan link set l0$s up
ip -n $lan route add default via 10.78.0.1
ip -n $gw addr add 10.78.0.1/24 dev g0$s
ip -n $gw link set g0$s up
ip -n $gw addr add 100.128.77.1/24 dev g1$s
ip -n $gw link set g1$s up
ip -n $wan addr add 100.128.77.2/24 dev w0$s
ip -n $wan link set w0$s up
ip netns exec $gw sysctl -qw net.ipv4.ip_forward=1
ip netns exec $gw nft -f - <<'NFT'
table inet ovlab {
  chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }
  chain miniupnpd { }
  chain prerouting { type nat hook prerouting priority -100; policy accept; jump prerouting_miniupnpd; }
  chain postrouting { type nat hook postrouting priority 100; policy accept; jump postrouting_miniupnpd; }
  chain prerouting_miniupnpd { }
  chain postrouting_miniupnpd { }
}
NFT
