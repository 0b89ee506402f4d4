#!/usr/bin/env bash
# Runs a command inside a private network namespace with only loopback up and
# multicast routed to it, so fixed ports and SSDP traffic never leave the test.
set -euo pipefail
if [ "${TMS_IN_NETNS:-}" = 1 ]; then
  exec "$@"
fi
exec unshare --net -- env TMS_IN_NETNS=1 bash -c '
  ip link set lo up
  ip link set lo multicast on
  ip route add 224.0.0.0/4 dev lo 2>/dev/null || true
  ip route add 255.255.255.255/32 dev lo 2>/dev/null || true
  exec "$@"' netns-run "$@"
