#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test, then builds the tests with ThreadSanitizer and runs them
# again, then builds and runs the fuzz targets. Exits non-zero when a build or
# any test fails, or when a sanitizer reports anything.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

# Each stage prints its CPU time (user+sys of the processes it ran) and its
# wall time: CPU time over the number of free cores is about the wall time of
# the compile stages, whatever else the machine is doing.
clock_ticks=$(getconf CLK_TCK)
stage_name=""
stage_begin() {
  local f; read -ra f < /proc/$$/stat
  stage_cpu0=$(( f[15] + f[16] )); stage_wall0=$(date +%s.%N); stage_name=$1
}
stage_end() {
  local f; read -ra f < /proc/$$/stat
  awk -v n="$stage_name" -v c=$(( f[15] + f[16] - stage_cpu0 )) -v t="$clock_ticks" -v w0="$stage_wall0" -v w1="$(date +%s.%N)" \
    'BEGIN { printf "stage: %s: %.0f s CPU, %.0f s wall\n", n, c / t, w1 - w0 }'
}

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

echo "test: building with AddressSanitizer and UndefinedBehaviorSanitizer in $build_dir ($jobs jobs)"
stage_begin "ASan/UBSan build"
# Tests run in shards of their program (TMS_TEST_SHARDS), a process per
# shard; the few that need a process of their own keep it.
test_shards=${TMS_TEST_SHARDS:-4}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTMS_SANITIZE=ON -DTMS_WERROR=ON -DTMS_UNITY=ON \
  -DTMS_TEST_SHARDS="$test_shards" >/dev/null
cmake --build "$build_dir" -j "$jobs"
stage_end

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
stage_begin "ASan/UBSan tests"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"
stage_end

echo "test: building the tests with ThreadSanitizer in $tsan_dir ($jobs jobs)"
stage_begin "TSan build"
cmake -S . -B "$tsan_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTMS_TSAN=ON -DTMS_WERROR=ON -DTMS_UNITY=ON -DTMS_TEST_SHARDS="$test_shards" >/dev/null
cmake --build "$tsan_dir" -j "$jobs"
stage_end
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
stage_begin "TSan tests"
ctest --test-dir "$tsan_dir" --output-on-failure -j "$jobs"
stage_end

# The default configuration, as a newcomer's first `cmake -S . -B build`
# makes it (RelWithDebInfo's -O2, no sanitizer, warnings not fatal): it must
# build. Compiled in batches and without debug information, to keep the stage
# short; what fails a plain build (a missing source, a broken option, code that
# only compiles with the sanitizers' flags) fails here too. Only the libraries,
# the programs and the benchmarks (tms_programs): the sanitizer stages compile
# every test program already.
default_dir=${TMS_DEFAULT_BUILD_DIR:-build/ci-default}
echo "test: building the default configuration in $default_dir ($jobs jobs)"
stage_begin "default build"
cmake -S . -B "$default_dir" -DTMS_UNITY=ON -DTMS_BUILD_BENCHMARKS=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
  >/dev/null
cmake --build "$default_dir" -j "$jobs" --target tms_programs
stage_end

# --- libFuzzer targets (tests/fuzz/) ---
# A clang build of their own; each target runs for a bounded number of inputs,
# starting from its seed corpus and dictionary. A crash fails the run and
# leaves the input in the fuzz build directory. Skipped where clang is absent.
if command -v clang++-16 >/dev/null 2>&1; then
  fuzz_dir=${TMS_FUZZ_BUILD_DIR:-build/fuzz}
  fuzz_runs=${TMS_FUZZ_RUNS:-20000}
  # Each target stops at its input count or this many seconds, whichever
  # comes first: the targets that write files or log each input (the
  # preferences store, the per-client preferences) run far below the count.
  fuzz_seconds=${TMS_FUZZ_SECONDS:-10}
  stage_begin "fuzz build"
  CC=clang-16 CXX=clang++-16 cmake -S . -B "$fuzz_dir" -DTMS_FUZZ=ON >/dev/null
  cmake --build "$fuzz_dir" -j "$jobs"
  stage_end
  stage_begin "fuzz runs"
  # Symbolized stacks in the reports of a crash.
  [ -x /usr/lib/llvm-16/bin/llvm-symbolizer ] && export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-16/bin/llvm-symbolizer
  for fuzzer in $(find "$fuzz_dir/tests/fuzz" -maxdepth 1 -type f -executable -name 'fuzz_*' | sort); do
    name=$(basename "$fuzzer")
    work="$fuzz_dir/work/$name"
    rm -rf "$work" && mkdir -p "$work"
    args=(-runs="$fuzz_runs" -max_total_time="$fuzz_seconds" -artifact_prefix="$fuzz_dir/crash-$name-" "$work")
    [ -d "tests/fuzz/corpus/$name" ] && args+=("tests/fuzz/corpus/$name")
    [ -f "tests/fuzz/$name.dict" ] && args=(-dict="tests/fuzz/$name.dict" "${args[@]}")
    # A target whose inputs name hosts to connect to runs where only
    # loopback exists.
    runner=()
    [ "$name" = fuzz_main_server_documents ] && runner=(bash tests/support/netns-run.sh)
    if ! "${runner[@]}" "$fuzzer" "${args[@]}" >"$work.log" 2>&1; then
      tail -n 60 "$work.log"
      echo "fuzz: $name crashed (see $work.log and $fuzz_dir/crash-$name-*)" >&2
      exit 1
    fi
    echo "fuzz: $name: $(grep -o 'Done [0-9]* runs' "$work.log" | tail -n 1 | cut -d' ' -f2) inputs, no crash"
  done
  stage_end
else
  echo "fuzz: clang++-16 not found; the fuzz targets were not built" >&2
fi
