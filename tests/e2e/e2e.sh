#!/usr/bin/env bash
# One end-to-end suite (checks.py browse|playback) against the DLNA server
# and the sample main server, started as the run command starts them.
#
#   e2e.sh <build dir> browse|playback
#
# Runs inside a private network namespace (tests/support/netns-run.sh) and a
# private mount namespace with a /dev/shm of its own, so the fixed ports and
# the fixed stop-semaphore name meet no other run. There the "LAN" is lan0, a
# bridge without ports holding 127.20.0.1: some clients (node-ssdp) use only
# interfaces that are not loopback. Multicast is routed to it, so all SSDP
# traffic stays inside the namespace.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build_dir=$(realpath "$1")
suite=$2

if [ "${TMS_E2E_INSIDE:-}" != 1 ]; then
  export TMS_E2E_INSIDE=1
  exec "$here/../support/netns-run.sh" unshare --mount --propagation private -- bash "$0" "$@"
fi

mount -t tmpfs -o mode=1777 tmpfs /dev/shm
ip link add lan0 type bridge
ip link set lan0 up multicast on
# The loopback range on an interface that is not loopback: its multicast
# looped back to this host is otherwise dropped as a martian.
sysctl -qw net.ipv4.conf.all.route_localnet=1 net.ipv4.conf.lan0.route_localnet=1
ip addr add 127.20.0.1/16 dev lan0
ip route del 224.0.0.0/4 dev lo 2>/dev/null || true
ip route add 224.0.0.0/4 dev lan0

if [ ! -d "$here/node_modules" ]; then
  echo "e2e: $here/node_modules is missing: run \"npm ci\" there (scripts/setup.sh does)" >&2
  exit 1
fi

work="$build_dir/tests/e2e/work-$suite"
rm -rf "$work"
mkdir -p "$work"
stop() { bash "$here/servers.sh" stop "$work" >/dev/null 2>&1 || true; }
trap stop EXIT
bash "$here/servers.sh" start "$build_dir" "$work"
/usr/bin/python3 "$here/checks.py" "$suite" lan0 "$work"
