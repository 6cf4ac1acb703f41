#!/usr/bin/env bash
# Two private networks behind NAT routers and a public segment between them,
# all in network namespaces of our own (needs root):
#
#   TAG-h  10.1.0.2 ── 10.1.0.1 TAG-hr 203.0.113.2 ─┐
#                                                   ├─ bridge in TAG-p: 203.0.113.1 (servers)
#   TAG-v  10.2.0.2 ── 10.2.0.1 TAG-vr 203.0.113.3 ─┘
#
# Each router masquerades with a fresh random port for every destination and
# drops unsolicited inbound traffic, so two hosts behind them cannot punch a
# direct path: only a relay on the public side joins them. 203.0.113.66 is a
# server address that swallows everything (a dead STUN/TURN server).
#
#   topology.sh up TAG            make it (removes a half-made one on failure)
#   topology.sh down TAG          remove every namespace and its processes
#   topology.sh publish TAG PORT  forward TCP PORT of the host router to TAG-h
#   topology.sh udp TAG on|off    let UDP through the routers or not
set -Eeuo pipefail

cmd=${1:?usage: topology.sh up|down|publish|udp TAG ...}
tag=${2:?a tag names the namespaces}
p=$tag-p hr=$tag-hr h=$tag-h vr=$tag-vr v=$tag-v
run_in() { local ns=$1; shift; ip netns exec "$ns" "$@"; }

down() {
  for ns in "$h" "$v" "$hr" "$vr" "$p"; do
    [ -e "/run/netns/$ns" ] || continue
    # Only processes of our own namespaces are ended here.
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    [ -n "$pids" ] && kill -KILL $pids 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
  done
}

router() {  # router NS PUBLIC_IP PRIVATE_NET
  local ns=$1 public=$2 net=$3
  run_in "$ns" sysctl -qw net.ipv4.ip_forward=1
  run_in "$ns" nft -f - <<NFT
table ip vornnat {
  chain post { type nat hook postrouting priority 100; oifname "wan" masquerade random,fully-random; }
  chain pre { type nat hook prerouting priority -100; }
}
table inet vornfw {
  chain gate { }
  chain forward {
    type filter hook forward priority 0; policy drop;
    jump gate
    ct state established,related accept
    ct status dnat accept
    iifname "lan" accept
  }
  chain input {
    type filter hook input priority 0; policy drop;
    ct state established,related accept
    iifname "lo" accept
    iifname "lan" accept
  }
}
NFT
}

up() {
  trap 'down' ERR
  for ns in "$p" "$hr" "$h" "$vr" "$v"; do
    ip netns add "$ns"
    # IPv4 only: nothing waits for IPv6 duplicate address detection.
    run_in "$ns" sysctl -qw net.ipv6.conf.all.disable_ipv6=1
    run_in "$ns" sysctl -qw net.ipv6.conf.default.disable_ipv6=1
    run_in "$ns" ip link set lo up
  done
  run_in "$p" ip link add pub type bridge
  run_in "$p" ip addr add 203.0.113.1/24 dev pub
  run_in "$p" ip addr add 203.0.113.66/24 dev pub
  run_in "$p" ip link set pub up
  # Like any host on the Internet, the servers have a way out: what they send
  # to a private address of someone else's network leaves and vanishes,
  # rather than failing on the spot (a TURN server closes an allocation whose
  # relay cannot send at all).
  run_in "$p" ip neigh add 203.0.113.254 lladdr 02:00:00:00:00:fe dev pub nud permanent
  run_in "$p" ip route add default via 203.0.113.254 dev pub
  local i=2
  for pair in "$hr:$h:10.1.0" "$vr:$v:10.2.0"; do
    IFS=: read -r r host net <<<"$pair"
    ip link add "wan" netns "$r" type veth peer name "port$i" netns "$p"
    run_in "$p" ip link set "port$i" master pub up
    run_in "$r" ip addr add "203.0.113.$i/24" dev wan
    run_in "$r" ip link set dev wan up
    ip link add "lan" netns "$r" type veth peer name eth0 netns "$host"
    run_in "$r" ip addr add "$net.1/24" dev lan
    run_in "$r" ip link set dev lan up
    run_in "$host" ip addr add "$net.2/24" dev eth0
    run_in "$host" ip link set eth0 up
    run_in "$host" ip route add default via "$net.1"
    router "$r" "203.0.113.$i" "$net"
    i=$((i + 1))
  done
  # The dead server: everything sent to it vanishes.
  run_in "$p" nft -f - <<NFT
table inet vorndead {
  chain input { type filter hook input priority 0; ip daddr 203.0.113.66 drop; }
}
NFT
  trap - ERR
}

case $cmd in
  up) up ;;
  down) down ;;
  publish)
    port=${3:?port}
    run_in "$hr" nft add rule ip vornnat pre iifname wan tcp dport "$port" dnat to "10.1.0.2:$port" ;;
  udp)
    for r in "$hr" "$vr"; do
      run_in "$r" nft flush chain inet vornfw gate
      if [ "${3:?on|off}" = off ]; then run_in "$r" nft add rule inet vornfw gate meta l4proto udp drop; fi
    done ;;
  *) echo "unknown command $cmd" >&2; exit 2 ;;
esac
