#!/usr/bin/env bash
# Starts and stops the DLNA server beside the sample main server the way the
# run command (scripts/run.sh) does: the sample first, holding the stop
# semaphore, then the server in a session of its own; the stop is the sample's
# SIGINT, which releases the semaphore, and the server ends on its own.
#
#   servers.sh start <build dir> <work dir>   returns once both answer
#   servers.sh stop <work dir>                prints "server-status N" and
#                                             "sample-status N"
#
# Run it inside a private network namespace (fixed ports 1900, 32400 and
# 32469) with a /dev/shm of its own (the stop semaphore has a fixed name).
# The sample's library is kept in TMS_E2E_MEDIA_CACHE (default: beside the
# build's tests), made once per build directory; starts take turns on a lock
# while it is being made. Everything else lives in the work dir: the servers'
# data folders and their output (sample.out, server.out).
set -euo pipefail

command=${1:-}

started_within() {  # <seconds> <test...>: polls the test every 0.2 s
  local tries=$(( $1 * 5 )); shift
  for ((i = 0; i < tries; i++)); do
    if "$@"; then return 0; fi
    sleep 0.2
  done
  return 1
}
port_answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

case "$command" in
start)
  build_dir=$(realpath "$2")
  work=$(realpath "$3")
  server="$build_dir/src/dlna_server/tarn_dlna_server"
  sample="$build_dir/tools/sample_main_server/sample_main_server"
  cache=${TMS_E2E_MEDIA_CACHE:-$build_dir/tests/e2e/media-cache}
  mkdir -p "$work/home" "$work/support" "$cache"
  export HOME="$work/home"
  export TARN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR="$work/support"
  export XDG_DATA_HOME="$cache"

  # The library is made at the sample's first start, before it listens.
  exec 9>"$cache/.lock"
  flock 9
  # Each program is watched by a subshell that keeps its exit status.
  rm -f "$work/sample.status" "$work/server.status"
  (
    "$sample" --quiet >"$work/sample.out" 2>&1 &
    echo $! >"$work/sample.pid"
    wait $! && status=0 || status=$?
    echo "$status" >"$work/sample.status"
  ) 9>&- </dev/null >/dev/null 2>&1 &
  if ! started_within 600 grep -qs "listening on port" "$work/sample.out"; then
    cat "$work/sample.out" >&2
    echo "servers: the sample main server did not listen" >&2
    exit 1
  fi
  exec 9>&-

  (
    setsid "$server" >"$work/server.out" 2>&1 &
    echo $! >"$work/server.pid"
    wait $! && status=0 || status=$?
    echo "$status" >"$work/server.status"
  ) </dev/null >/dev/null 2>&1 &
  if ! started_within 60 port_answers 32469; then
    [ -f "$work/server.status" ] && echo "servers: the DLNA server ended at start with status $(cat "$work/server.status")" >&2
    cat "$work/server.out" >&2
    echo "servers: the DLNA server did not answer on port 32469" >&2
    exit 1
  fi
  ;;
stop)
  work=$(realpath "$2")
  kill -INT "$(cat "$work/sample.pid")" 2>/dev/null || true
  if ! started_within 60 test -f "$work/server.status"; then
    echo "servers: the DLNA server did not stop within 60 s of the released semaphore" >&2
    kill -KILL "$(cat "$work/server.pid")" 2>/dev/null || true
    started_within 5 test -f "$work/server.status" || true
  fi
  if ! started_within 30 test -f "$work/sample.status"; then
    kill -KILL "$(cat "$work/sample.pid")" 2>/dev/null || true
    started_within 5 test -f "$work/sample.status" || true
  fi
  echo "server-status $(cat "$work/server.status" 2>/dev/null || echo none)"
  echo "sample-status $(cat "$work/sample.status" 2>/dev/null || echo none)"
  ;;
*)
  echo "usage: servers.sh start <build dir> <work dir> | stop <work dir>" >&2
  exit 2
  ;;
esac
