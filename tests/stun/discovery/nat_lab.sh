#!/usr/bin/env bash
# A NAT lab in network namespaces: client (10.77.0.2) -> router (10.77.0.1 |
# 203.0.113.1) -> server (203.0.113.10 and .11), the router's behaviour set
# by nftables.
#
#   nat_lab.sh up SUFFIX MODE    MODE: static | static-addr | static-port |
#                                      masquerade | random | filtered
#   nat_lab.sh down SUFFIX
set -euo pipefail

cmd=$1
s=$2
c=ovc$s r=ovr$s v=ovs$s

if [ "$cmd" = down ]; then
  for n in $c $r $v; do ip netns del "$n" 2>/dev/null || true; done
  exit 0
fi
mode=$3

for n in $c $r $v; do ip netns add "$n"; ip -n "$n" link set lo up; done
ip link add c0$s netns $c type veth peer name r0$s netns $r
ip link add r1$s netns $r type veth peer name s0$s netns $v
ip -n $c addr add 10.77.0.2/24 dev c0$s
ip -n $c link set c0$s up
ip -n $c route add default via 10.77.0.1
ip -n $r addr add 10.77.0.1/24 dev r0$s
ip -n $r addr add 203.0.113.1/24 dev r1$s
ip -n $r link set r0$s up
ip -n $r link set r1$s up
ip netns exec $r sysctl -qw net.ipv4.ip_forward=1
ip -n $v addr add 203.0.113.10/24 dev s0$s
ip -n $v addr add 203.0.113.11/24 dev s0$s
ip -n $v link set s0$s up
# Only the routed lab sends back to the client's net itself.
[ "$mode" = filtered ] && ip -n $v route add 10.77.0.0/24 via 203.0.113.1

in=r0$s out=r1$s
case $mode in
  static|static-addr|static-port)
    nat="chain prenat { type nat hook prerouting priority -100; iif $out ip daddr 203.0.113.1 dnat to 10.77.0.2; }
         chain postnat { type nat hook postrouting priority 100; oif $out ip saddr 10.77.0.2 snat to 203.0.113.1; }" ;;
  masquerade|random)
    # Unsolicited inbound is dropped before its connection is confirmed, as
    # a home router does: it must not hold the port a later mapping wants.
    nat="chain inbound { type filter hook prerouting priority -150; iif $out ct state new drop; }"
    if [ "$mode" = random ]; then
      nat="$nat
      chain postnat { type nat hook postrouting priority 100; oif $out masquerade fully-random; }"
    else
      nat="$nat
      chain postnat { type nat hook postrouting priority 100; oif $out masquerade; }"
    fi ;;
  filtered)
    nat="" ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
case $mode in
  static-addr)
    filter="set sent { type ipv4_addr; flags dynamic; }
            chain forwarding { type filter hook forward priority 0; policy drop;
              iif $in update @sent { ip daddr } accept; iif $out ip saddr @sent accept; }" ;;
  static-port)
    filter="set sent { type ipv4_addr . inet_service; flags dynamic; }
            chain forwarding { type filter hook forward priority 0; policy drop;
              iif $in update @sent { ip daddr . udp dport } accept; iif $out ip saddr . udp sport @sent accept; }" ;;
  filtered)
    filter="chain forwarding { type filter hook forward priority 0; policy drop;
              iif $in accept; ct state established,related accept; }" ;;
  *) filter="" ;;
esac
ip netns exec $r nft -f - <<NFT
table ip lab {
  $nat
  $filter
}
NFT
