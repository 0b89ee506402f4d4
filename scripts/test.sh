#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test, then builds the tests with ThreadSanitizer and runs them
# again, then builds and runs the fuzz targets. Exits non-zero when a build or
# any test fails, or when a sanitizer reports anything.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each stage prints its CPU time (user+sys of the processes it ran) and its
# wall time: CPU time over the number of free cores is about the wall time of
# the compile stages, whatever else the machine is doing. A stage runs in a
# subshell of its own, so a build running beside it (below) is not counted.
clock_ticks=$(getconf CLK_TCK)
stage() {
  local name=$1; shift
  (
    read -ra f < /proc/$BASHPID/stat
    cpu0=$(( f[15] + f[16] )); wall0=$(date +%s.%N)
    "$@"
    read -ra f < /proc/$BASHPID/stat
    awk -v n="$name" -v c=$(( f[15] + f[16] - cpu0 )) -v t="$clock_ticks" -v w0="$wall0" -v w1="$(date +%s.%N)" \
      'BEGIN { printf "stage: %s: %.0f s CPU, %.0f s wall\n", n, c / t, w1 - w0 }'
  )
}

# Internal: bash scripts/test.sh --builds <jobs> {<stage name> <build folder> <target|all>}...
# builds the configured folders one after the other, each as a stage.
if [ "${1:-}" = --builds ]; then
  jobs=$2; shift 2
  # Started in a session of its own (below), which the kernel's autogroup
  # scheduling weighs against the tests' session as an equal: without this,
  # the builds' nice value would count only within their session.
  echo 19 2>/dev/null >/proc/self/autogroup || true
  while [ $# -ge 3 ]; do
    stage "$1" cmake --build "$2" -j "$jobs" --target "$3"
    shift 3
  done
  exit 0
fi

bash scripts/setup.sh

echo "test: checking that every include points down the layers (README, Layout)"
python3 scripts/check_layering.py

build_dir=${TMS_BUILD_DIR:-build/ci}
tsan_dir=${TMS_TSAN_BUILD_DIR:-build/ci-tsan}
# One compile job per core, but no more than the memory holds (a sanitizer
# build's compile job takes up to about 1.5 GB).
memory_jobs=$(awk '/^MemAvailable:/ { print int($2 / 1572864) }' /proc/meminfo)
jobs=$(nproc)
if [ "${memory_jobs:-1}" -lt "$jobs" ]; then jobs=$memory_jobs; fi
if [ "$jobs" -lt 1 ]; then jobs=1; fi
jobs=${TMS_JOBS:-$jobs}

# Ninja for a new build folder: it starts a program's compiles while the
# libraries it links are still being built and adds no per-target make runs.
# A folder configured before with another generator keeps it.
configure() {
  local dir=$1; shift
  local generator=()
  if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
  cmake -S . -B "$dir" "${generator[@]}" "$@" >/dev/null
}

# The tests leave the cores idle for about a third of their run (they wait on
# servers, timers and child programs), so the next builds run beside them: at
# the lowest CPU priority, where they take only the processor time the tests
# leave and the tests keep their pace. Such a build runs in a session of its
# own, ended with this script; its output is shown once it has been waited for.
beside_pid=""
beside_log=""
trap '[ -z "$beside_pid" ] || kill -- "-$beside_pid" 2>/dev/null || true' EXIT
start_beside() {
  beside_log=$1; shift
  setsid nice -n 19 bash scripts/test.sh --builds "$jobs" "$@" >"$beside_log" 2>&1 &
  beside_pid=$!
}
join_beside() {
  local status=0 wall0
  wall0=$(date +%s.%N)
  wait "$beside_pid" || status=$?
  beside_pid=""
  cat "$beside_log"
  awk -v w0="$wall0" -v w1="$(date +%s.%N)" 'BEGIN { printf "test: the builds beside the tests ended %.0f s after them\n", w1 - w0 }'
  return "$status"
}

echo "test: building with AddressSanitizer and UndefinedBehaviorSanitizer in $build_dir ($jobs jobs)"
# Tests run in shards of their program (TMS_TEST_SHARDS), a process per
# shard; the few that need a process of their own keep it.
test_shards=${TMS_TEST_SHARDS:-4}
configure "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTMS_SANITIZE=ON -DTMS_WERROR=ON -DTMS_UNITY=ON \
  -DTMS_TEST_SHARDS="$test_shards"
stage "ASan/UBSan build" cmake --build "$build_dir" -j "$jobs"

echo "test: running the tests of $build_dir, building the tests with ThreadSanitizer in $tsan_dir beside them"
configure "$tsan_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTMS_TSAN=ON -DTMS_WERROR=ON -DTMS_UNITY=ON -DTMS_TEST_SHARDS="$test_shards" \
  -DTMS_BUILD_BENCHMARKS=ON
start_beside "$tsan_dir.log" "TSan build" "$tsan_dir" all
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
stage "ASan/UBSan tests" ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
join_beside

# The benchmarks are compiled by the ThreadSanitizer build (above); no stage
# compiles the default configuration (`cmake -S . -B build`: RelWithDebInfo's
# -O2, no sanitizer) on its own: the sanitizer builds compile the same sources
# and CMake files, and a third full compile does not fit the 2 cores CI may
# have within its half hour.
later_builds=()

# --- libFuzzer targets (tests/fuzz/) ---
# A clang build of their own; each target runs for a bounded number of inputs,
# starting from its seed corpus and dictionary. A crash fails the run and
# leaves the input in the fuzz build directory. Skipped where clang is absent.
fuzz_dir=${TMS_FUZZ_BUILD_DIR:-build/fuzz}
have_clang=false
if command -v clang++-16 >/dev/null 2>&1; then
  have_clang=true
  CC=clang-16 CXX=clang++-16 configure "$fuzz_dir" -DTMS_FUZZ=ON
  later_builds+=("fuzz build" "$fuzz_dir" all)
fi

if [ ${#later_builds[@]} -gt 0 ]; then
  echo "test: running the tests of $tsan_dir, building the fuzz targets in $fuzz_dir beside them"
  start_beside "$fuzz_dir.log" "${later_builds[@]}"
else
  echo "test: running the tests of $tsan_dir"
fi
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
stage "TSan tests" ctest --test-dir "$tsan_dir" --output-on-failure -j "$jobs"
[ -z "$beside_pid" ] || join_beside

if ! $have_clang; then
  echo "fuzz: clang++-16 not found; the fuzz targets were not built" >&2
  exit 0
fi
fuzz_runs=${TMS_FUZZ_RUNS:-20000}
# Each target stops at its input count or this many seconds, whichever
# comes first: the targets that write files or log each input (the
# preferences store, the per-client preferences) run far below the count.
fuzz_seconds=${TMS_FUZZ_SECONDS:-10}
# Symbolized stacks in the reports of a crash.
[ -x /usr/lib/llvm-16/bin/llvm-symbolizer ] && export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
fuzz_one() {
  local fuzzer=$1 name work args runner=()
  name=$(basename "$fuzzer")
  work="$fuzz_dir/work/$name"
  rm -rf "$work" "$work.status" && mkdir -p "$work"
  args=(-runs="$fuzz_runs" -max_total_time="$fuzz_seconds" -artifact_prefix="$fuzz_dir/crash-$name-" "$work")
  [ -d "tests/fuzz/corpus/$name" ] && args+=("tests/fuzz/corpus/$name")
  [ -f "tests/fuzz/$name.dict" ] && args=(-dict="tests/fuzz/$name.dict" "${args[@]}")
  # A target whose inputs name hosts to connect to runs where only
  # loopback exists.
  [ "$name" = fuzz_main_server_documents ] && runner=(bash tests/support/netns-run.sh)
  if "${runner[@]}" "$fuzzer" "${args[@]}" >"$work.log" 2>&1; then echo 0; else echo $?; fi >"$work.status"
}
# One target per job at a time (a target is one process on one core); each
# writes its log and exit status under the work folder, and the results are
# reported in name order once all have ended.
fuzz_runs_all() {
  local fuzzer name work running=0 fuzzers
  mapfile -t fuzzers < <(find "$fuzz_dir/tests/fuzz" -maxdepth 1 -type f -executable -name 'fuzz_*' | sort)
  for fuzzer in "${fuzzers[@]}"; do
    if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
    fuzz_one "$fuzzer" &
    running=$((running + 1))
  done
  wait
  for fuzzer in "${fuzzers[@]}"; do
    name=$(basename "$fuzzer")
    work="$fuzz_dir/work/$name"
    if [ "$(cat "$work.status" 2>/dev/null)" != 0 ]; then
      tail -n 60 "$work.log"
      echo "fuzz: $name crashed (see $work.log and $fuzz_dir/crash-$name-*)" >&2
      return 1
    fi
    echo "fuzz: $name: $(grep -o 'Done [0-9]* runs' "$work.log" | tail -n 1 | cut -d' ' -f2) inputs, no crash"
  done
}
stage "fuzz runs" fuzz_runs_all
