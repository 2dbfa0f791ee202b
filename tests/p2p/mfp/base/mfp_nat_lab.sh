#!/usr/bin/env bash
# Homes behind NAT routers on one far-side bridge, one home per MODE given:
#   home i (10.(80+i).0.2) -> router 10.(80+i).0.1 | 203.0.113.(1+i) --+
#                                          bridge: far side 203.0.113.10, .11
# Each router's behaviour is set by nftables:
#   static       1:1 translation, everything inbound let in
#   static-addr  1:1, inbound only from addresses the home sent to
#   masquerade   port-preserving masquerade, unsolicited inbound dropped
#   random       masquerade fully-random (a new port per destination)
#
#   mfp_nat_lab.sh up SUFFIX MODE...   namespaces mh<i>/mr<i>/mf + SUFFIX
#   mfp_nat_lab.sh lossy SUFFIX COUNT  each home drops 10 % of its UDP input
#   mfp_nat_lab.sh drops SUFFIX COUNT  how many each home dropped, one a line
#   mfp_nat_lab.sh down SUFFIX COUNT
set -euo pipefail

cmd=$1
s=$2
far=mf$s

if [ "$cmd" = down ]; then
  for ((i = 0; i < $3; i++)); do
    ip netns del mh$i$s 2>/dev/null || true
    ip netns del mr$i$s 2>/dev/null || true
  done
  ip netns del $far 2>/dev/null || true
  exit 0
fi

if [ "$cmd" = lossy ]; then
  for ((i = 0; i < $3; i++)); do
    ip netns exec mh$i$s nft -f - <<NFT
table ip loss {
  chain input { type filter hook input priority 0; meta l4proto udp numgen random mod 10 0 counter drop; }
}
NFT
  done
  exit 0
fi

if [ "$cmd" = drops ]; then
  for ((i = 0; i < $3; i++)); do
    ip netns exec mh$i$s nft list table ip loss | sed -n 's/.*counter packets \([0-9]*\).*/\1/p'
  done
  exit 0
fi

shift 2
ip netns add $far
ip -n $far link set lo up
ip -n $far link add br$s type bridge
ip -n $far addr add 203.0.113.10/24 dev br$s
ip -n $far addr add 203.0.113.11/24 dev br$s
ip -n $far link set br$s up

i=0
for mode in "$@"; do
  home=mh$i$s router=mr$i$s net=10.$((80 + i)).0 public=203.0.113.$((1 + i))
  in=i$i$s out=o$i$s
  ip netns add $home
  ip netns add $router
  ip -n $home link set lo up
  ip -n $router link set lo up
  ip link add h$i$s netns $home type veth peer name $in netns $router
  ip link add $out netns $router type veth peer name p$i$s netns $far
  ip -n $home addr add $net.2/24 dev h$i$s
  ip -n $home link set h$i$s up
  ip -n $home route add default via $net.1
  ip -n $router addr add $net.1/24 dev $in
  ip -n $router addr add $public/24 dev $out
  ip -n $router link set $in up
  ip -n $router link set $out up
  ip -n $far link set p$i$s master br$s
  ip -n $far link set p$i$s up
  ip netns exec $router sysctl -qw net.ipv4.ip_forward=1
  case $mode in
    static|static-addr)
      rules="chain prenat { type nat hook prerouting priority -100; iif $out ip daddr $public dnat to $net.2; }
             chain postnat { type nat hook postrouting priority 100; oif $out ip saddr $net.2 snat to $public; }" ;;
    masquerade|random)
      # Unsolicited inbound is dropped before its connection is confirmed,
      # as a home router does.
      rules="chain inbound { type filter hook prerouting priority -150; iif $out ct state new drop; }"
      if [ "$mode" = random ]; then
        rules="$rules
        chain postnat { type nat hook postrouting priority 100; oif $out masquerade fully-random; }"
      else
        rules="$rules
        chain postnat { type nat hook postrouting priority 100; oif $out masquerade; }"
      fi ;;
    *) echo "unknown mode $mode" >&2; exit 2 ;;
  esac
  if [ "$mode" = static-addr ]; then
    rules="$rules
      set sent { type ipv4_addr; flags dynamic; }
      chain forwarding { type filter hook forward priority 0; policy drop;
        iif $in update @sent { ip daddr } accept; iif $out ip saddr @sent accept; }"
  fi
  ip netns exec $router nft -f - <<NFT
table ip lab {
  $rules
}
NFT
  i=$((i + 1))
done
