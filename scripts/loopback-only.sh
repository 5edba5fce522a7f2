#!/usr/bin/env bash
# Runs a command in a network namespace of its own whose only interface is loopback, so that whatever in it
# reaches for another address fails at once instead of sending. Every destination off loopback that anything
# in it tried is recorded by the kernel's packet filter (nft), listed after the command ends, and fails this
# script even when the command passed. Where the machine allows no such namespace, it says so and runs the
# command as it is; where nft is missing, attempts still fail but are not listed.
#
#   scripts/loopback-only.sh [--record FILE] COMMAND [ARGUMENT...]
#
# --record FILE keeps the filter's record (nft's JSON: the packets on loopback and each destination off it).
set -euo pipefail

record=""
if [ "${1:-}" = "--record" ]; then
  record="$2"
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: $0 [--record FILE] COMMAND [ARGUMENT...]" >&2; exit 2; }

if [ -z "${VKL_LOOPBACK_ONLY:-}" ]; then
  self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
  # As root the namespace needs nothing more; otherwise a user namespace gives the rights over it, and the
  # command then runs as the caller again (see below), so that tests of file permissions still hold.
  if [ "$(id -u)" -eq 0 ]; then isolate=(unshare --net); else isolate=(unshare --user --map-root-user --net); fi
  if "${isolate[@]}" true 2>/dev/null; then
    export VKL_LOOPBACK_ONLY=1 VKL_CALLER_UID
    VKL_CALLER_UID="$(id -u):$(id -g)"
    exec "${isolate[@]}" "$self" ${record:+--record "$record"} "$@"
  fi
  echo "loopback-only: this machine allows no network namespace here (${isolate[*]} failed); running with the machine's network"
  exec "$@"
fi

ip link set lo up
# Everything that is not loopback is routed to the loopback interface, where the filter below sees it, notes
# where it was going and refuses it: a TCP connection fails at once, a datagram with "not permitted".
ip route add default dev lo src 127.0.0.1
ip -6 route add default dev lo src ::1 2>/dev/null || true

listed=0
if command -v nft >/dev/null && nft -f - <<'NFT'
table inet loopback_only {
  counter on_loopback {}
  set off_loopback4 { type ipv4_addr . inet_proto . inet_service; flags dynamic; }
  set off_loopback6 { type ipv6_addr . inet_proto . inet_service; flags dynamic; }
  set off_loopback4_other { type ipv4_addr; flags dynamic; }
  set off_loopback6_other { type ipv6_addr; flags dynamic; }
  chain out {
    type filter hook output priority 0; policy accept;
    ip daddr 127.0.0.0/8 counter name on_loopback accept
    ip6 daddr ::1 counter name on_loopback accept
    meta l4proto { tcp, udp } meta nfproto ipv4 add @off_loopback4 { ip daddr . meta l4proto . th dport }
    meta l4proto { tcp, udp } meta nfproto ipv6 add @off_loopback6 { ip6 daddr . meta l4proto . th dport }
    meta l4proto != { tcp, udp } meta nfproto ipv4 add @off_loopback4_other { ip daddr }
    meta l4proto != { tcp, udp } meta nfproto ipv6 add @off_loopback6_other { ip6 daddr }
    meta l4proto tcp reject with tcp reset
    drop
  }
}
NFT
then
  listed=1
else
  echo "loopback-only: nft is missing or refused; attempts off loopback fail but are not listed"
fi

status=0
if [ -n "${VKL_CALLER_UID:-}" ] && [ "${VKL_CALLER_UID%%:*}" != 0 ]; then
  unshare --user --map-user="${VKL_CALLER_UID%%:*}" --map-group="${VKL_CALLER_UID##*:}" -- "$@" || status=$?
else
  "$@" || status=$?
fi

if [ "$listed" -eq 1 ]; then
  [ -z "$record" ] || nft -j list table inet loopback_only >"$record"
  packets=$(nft list counter inet loopback_only on_loopback | sed -n 's/.*packets \([0-9]*\).*/\1/p')
  off=$(for set in off_loopback4 off_loopback6 off_loopback4_other off_loopback6_other; do
          nft list set inet loopback_only "$set" | tr -d '\n\t' | sed -n 's/.*elements = { \(.*\) }.*/\1/p' | tr ',' '\n'
          echo
        done | sed 's/^ *//; /^$/d')
  if [ -n "$off" ]; then
    echo "loopback-only: FAILED: something tried to reach addresses off loopback (refused, nothing left the machine):"
    while IFS= read -r line; do echo "  $line"; done <<<"$off"
    [ "$status" -ne 0 ] || status=1
  else
    echo "loopback-only: $packets packets sent, all on loopback; nothing tried to reach another address"
  fi
fi
exit "$status"
