#!/usr/bin/env bash
# Installs what is needed, builds the DLNA server in Release and runs it in the
# foreground. With no main server answering on 127.0.0.1:32400 it first starts
# the project's sample main server (tools/sample_main_server), which makes a
# small library at its first start and holds the stop semaphore: Ctrl-C then
# stops both (the sample releases the semaphore, the server stops and ends
# with status 0). Beside a main server of your own, the server stops when that
# main server releases its semaphore; Ctrl-C ends it at once.
#
# Environment:
#   TMS_RUN_BUILD_DIR    the build directory (default build/release)
#   TMS_RUN_PREBUILT=1   no setup and no build: run the two programs already
#                        built in TMS_RUN_BUILD_DIR, whatever its configuration
#                        (the CI test runs this script against the test build)
#   TMS_RUN_SAMPLE_ARGS  more options for the sample main server, split at
#                        blanks (e.g. "--media-seconds 0.5 --quiet")
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${TMS_RUN_BUILD_DIR:-build/release}
server="$build_dir/src/dlna_server/tarn_dlna_server"
sample="$build_dir/tools/sample_main_server/sample_main_server"
if [ "${TMS_RUN_PREBUILT:-}" = 1 ]; then
  for program in "$server" "$sample"; do
    if [ ! -x "$program" ]; then
      echo "run: TMS_RUN_PREBUILT=1 but $program is not built" >&2
      exit 1
    fi
  done
else
  bash scripts/setup.sh
  jobs=${TMS_JOBS:-$(nproc)}
  echo "run: building the server and the sample main server in $build_dir ($jobs jobs)"
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTMS_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build_dir" -j "$jobs" --target tarn_dlna_server sample_main_server
fi
read -ra sample_args <<< "${TMS_RUN_SAMPLE_ARGS:-}"
if [ -n "${TARN_MEDIA_SERVER_LOG_DIR:-}" ]; then
  log_dir=$TARN_MEDIA_SERVER_LOG_DIR
elif [ -n "${TARN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR:-}" ]; then
  log_dir="$TARN_MEDIA_SERVER_APPLICATION_SUPPORT_DIR/Tarn Media Server/Logs"
else
  log_dir="$HOME/Library/Logs/Tarn Media Server"
fi

main_server_answers() { (exec 3<>/dev/tcp/127.0.0.1/32400) 2>/dev/null; }

sample_pid=""
if main_server_answers; then
  echo "run: a main server answers on port 32400; the DLNA server runs beside it"
else
  sample_log=$(mktemp -t sample-main-server.XXXXXX)
  echo "run: no main server on port 32400; starting the sample main server (its output: $sample_log)"
  "$sample" "${sample_args[@]}" > >(tee "$sample_log") 2>&1 &
  sample_pid=$!
  # The first start generates the sample library with ffmpeg (about a minute).
  until grep -q "listening on port" "$sample_log"; do
    if ! kill -0 "$sample_pid" 2>/dev/null; then
      echo "run: the sample main server ended before it listened" >&2
      exit 1
    fi
    sleep 0.5
  done
fi

echo "run: starting the DLNA server; its log is in \"$log_dir\" (Tarn DLNA Server.log)"
if [ -n "$sample_pid" ]; then
  echo "run: Ctrl-C stops the sample main server, which stops the DLNA server"
else
  echo "run: Ctrl-C ends the DLNA server"
fi
# The server runs in a session of its own, so a Ctrl-C reaches only the
# sample (or this script) and the server stops on the released semaphore.
setsid "$server" &
server_pid=$!
on_interrupt() {
  if [ -z "$sample_pid" ]; then kill -TERM "$server_pid" 2>/dev/null || true; fi
}
trap on_interrupt INT TERM
status=0
while true; do
  wait "$server_pid" && status=0 || status=$?
  # A wait cut short by the trap returns above 128 while the server still runs.
  if ! kill -0 "$server_pid" 2>/dev/null; then break; fi
done
if [ -n "$sample_pid" ]; then
  kill -INT "$sample_pid" 2>/dev/null || true
  wait "$sample_pid" 2>/dev/null || true
fi
echo "run: the DLNA server ended with status $status"
exit "$status"
