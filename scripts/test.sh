#!/usr/bin/env bash
# Builds everything and runs every test through ctest (GoogleTest, and pytest against
# the built extension and the fake data server), then the benchmarks for a short run.
# Installs what is missing.
# Usage: scripts/test.sh [build-dir]
#   QM_SANITIZE=1  build with ASan/UBSan and run the C++ tests only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sanitize=${QM_SANITIZE:-0}
if [ "$sanitize" = "1" ]; then default_build=$root/build-asan; else default_build=$root/build; fi
build=${1:-$default_build}
"$root/scripts/install-deps.sh"

jobs=$(nproc)
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_BUILD_TESTS=ON)
if [ "$sanitize" = "1" ]; then
  # The C++ tests of the libraries only: the Python tests would load the extension into an
  # interpreter built without the sanitizers, and the embedded-interpreter tests of the
  # extension do not finish under them yet (under investigation).
  cmake_args+=(-DQM_SANITIZE=ON -DQM_BUILD_BENCHMARKS=OFF -DQM_BUILD_PYTHON=OFF)
else
  cmake_args+=(-DQM_BUILD_BENCHMARKS=ON)
fi
cmake -S "$root" -B "$build" "${cmake_args[@]}" >/dev/null
cmake --build "$build" -j "$jobs"

cd "$build"
# Module workers ask for real-time priority; tests keep them at normal priority so
# that a busy worker can never starve the machine running them.
export QM_TEST_NORMAL_PRIORITY=1
if [ "$sanitize" = "1" ]; then
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fi
ctest_args=(--output-on-failure -j "$jobs" --timeout 600)
ctest "${ctest_args[@]}"

if [ "$sanitize" = "1" ]; then exit 0; fi

# Benchmarks: a short run each, so they keep building and running.
while IFS= read -r bench; do
  echo "== $(basename "$bench")"
  "$bench" --benchmark_min_time=0.05 --benchmark_color=false
done < <(find "$build" -type f -perm -u+x -name '*Bench' | sort)
