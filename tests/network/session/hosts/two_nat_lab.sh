#!/usr/bin/env bash
# Two homes behind masquerading routers on one far-side bridge:
#   d (10.77.0.2) -> router 10.77.0.1 | 203.0.113.1 --\
#   s (10.78.0.2) -> router 10.78.0.1 | 203.0.113.2 ---+-- bridge: far side
#                                                          203.0.113.11, .12
# Each router drops unsolicited inbound, as a home router does.
#
#   two_nat_lab.sh up SUFFIX     namespaces rld/rlrd/rls/rlrs/rlf + SUFFIX
#   two_nat_lab.sh down SUFFIX
set -euo pipefail

cmd=$1
s=$2
d=rld$s rd=rlrd$s src=rls$s rs=rlrs$s far=rlf$s

if [ "$cmd" = down ]; then
  for n in $d $rd $src $rs $far; do ip netns del "$n" 2>/dev/null || true; done
  exit 0
fi

for n in $d $rd $src $rs $far; do ip netns add "$n"; ip -n "$n" link set lo up; done
ip -n $far link add br$s type bridge
ip -n $far addr add 203.0.113.11/24 dev br$s
ip -n $far addr add 203.0.113.12/24 dev br$s
ip -n $far link set br$s up

home() {  # home-ns router-ns net router-public tag
  local host=$1 router=$2 net=$3 public=$4 tag=$5
  ip link add h$tag$s netns $host type veth peer name i$tag$s netns $router
  ip link add o$tag$s netns $router type veth peer name p$tag$s netns $far
  ip -n $host addr add $net.2/24 dev h$tag$s
  ip -n $host link set h$tag$s up
  ip -n $host route add default via $net.1
  ip -n $router addr add $net.1/24 dev i$tag$s
  ip -n $router addr add $public/24 dev o$tag$s
  ip -n $router link set i$tag$s up
  ip -n $router link set o$tag$s up
  ip -n $far link set p$tag$s master br$s
  ip -n $far link set p$tag$s up
  ip netns exec $router sysctl -qw net.ipv4.ip_forward=1
  ip netns exec $router nft -f - <<NFT
table ip lab {
  chain inbound { type filter hook prerouting priority -150; iif o$tag$s ct state new drop; }
  chain postnat { type nat hook postrouting priority 100; oif o$tag$s masquerade; }
}
NFT
}
home $d $rd 10.77.0 203.0.113.1 d
home $src $rs 10.78.0 203.0.113.2 s
