#!/usr/bin/env bash
# Runs a command inside a private network namespace with only loopback up and
# multicast routed to it, so fixed ports and SSDP traffic never leave the test.
#
# As root (with CAP_SYS_ADMIN) it makes the namespace directly; otherwise (an
# ordinary user, or root in a container without that capability) inside a new
# user namespace that maps the caller to root ("unshare -r"), which needs
# unprivileged user namespaces (kernel.unprivileged_userns_clone=1 where the
# kernel has that switch). GoogleTest's listing of a program's tests
# (--gtest_list_tests, which test discovery runs) needs no namespace and runs
# directly.
set -euo pipefail
if [ "${TMS_IN_NETNS:-}" = 1 ]; then
  exec "$@"
fi
for arg in "$@"; do
  if [ "$arg" = --gtest_list_tests ]; then
    exec "$@"
  fi
done
# ip lives in /usr/sbin, which an ordinary user's PATH often lacks.
export PATH="$PATH:/usr/sbin:/sbin"
if unshare --net -- true 2>/dev/null; then
  namespaces=(--net)
elif unshare --user --map-root-user --net -- true 2>/dev/null; then
  namespaces=(--user --map-root-user --net)
else
  echo "netns-run: cannot make a network namespace: needs root or unprivileged user namespaces" >&2
  exit 1
fi
exec unshare "${namespaces[@]}" -- env TMS_IN_NETNS=1 bash -c '
  ip link set lo up
  ip link set lo multicast on
  ip route add 224.0.0.0/4 dev lo 2>/dev/null || true
  ip route add 255.255.255.255/32 dev lo 2>/dev/null || true
  exec "$@"' netns-run "$@"
