#!/usr/bin/env bash
# Builds everything and runs every test: GoogleTest through ctest, the benchmarks
# for a short run, then pytest against the built extension and the fake data server.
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
  cmake_args+=(-DQM_SANITIZE=ON -DQM_BUILD_BENCHMARKS=OFF)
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
# The embedded-interpreter tests of the extension run in the normal pass only: under
# the sanitizers the module-wrapper tests do not finish yet (under investigation).
if [ "$sanitize" = "1" ]; then ctest_args+=(-E '^qmPython\.'); fi
ctest "${ctest_args[@]}"

if [ "$sanitize" = "1" ]; then exit 0; fi

# Benchmarks: a short run each, so they keep building and running.
while IFS= read -r bench; do
  echo "== $(basename "$bench")"
  "$bench" --benchmark_min_time=0.05 --benchmark_color=false
done < <(find "$build" -type f -perm -u+x -name '*Bench' | sort)

# Python tests: the fake server's own checks, then those of the extension.
pytest_dirs=()
for dir in "$root/tests/fakeserver" "$root/tests/python"; do
  if ls "$dir"/test_*.py >/dev/null 2>&1; then pytest_dirs+=("$dir"); fi
done
if [ ${#pytest_dirs[@]} -gt 0 ]; then
  QM_BUILD_DIR="$build" PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}" \
    /usr/bin/python3 -B -m pytest -q -p no:cacheprovider "${pytest_dirs[@]}"
fi
