#!/usr/bin/env bash
# Installs what is needed, builds with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs every test, then builds the thread-heavy test programs (foundation:
# pools, promises, HTTP client; the main server's client) with ThreadSanitizer
# and runs them. Exits non-zero when a build or any test fails, or when a
# sanitizer reports anything.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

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
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTMS_SANITIZE=ON -DTMS_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build_dir" -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"

tsan_programs=(foundation_tests server_client_tests)
echo "test: building ${tsan_programs[*]} with ThreadSanitizer in $tsan_dir ($jobs jobs)"
cmake -S . -B "$tsan_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTMS_TSAN=ON >/dev/null
cmake --build "$tsan_dir" -j "$jobs" --target "${tsan_programs[@]}"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
labels=$(IFS='|'; echo "${tsan_programs[*]}")
ctest --test-dir "$tsan_dir" --output-on-failure -j "$jobs" -L "^($labels)\$"
