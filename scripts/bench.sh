#!/usr/bin/env bash
# Builds with the benchmarks in a build folder of its own and runs every benchmark
# program in full, then the Python poll and save benchmarks and the compiler's growth beside
# Python's compile(). Each benchmark prints its reference beside it; nothing here checks a
# time. Installs what is missing.
# Usage: scripts/bench.sh [build-dir]        (default: <root>/build-bench)
#   QM_BENCH_BUILD_TYPE=Release              another build type (default RelWithDebInfo,
#                                            the project's default)
# Pin it to quiet cores for figures worth comparing, e.g. taskset -c 2,3 scripts/bench.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${QM_BENCH_BUILD_TYPE:-RelWithDebInfo}" \
  -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

while IFS= read -r bench; do
  echo "== $(basename "$bench")"
  "$bench" --benchmark_color=false
done < <(find "$build" -type f -perm -u+x -name '*Bench' | sort)

/usr/bin/python3 -B "$root/qmInterface/qmPython/src/bench/poll_bench.py" --build "$build"
/usr/bin/python3 -B "$root/qmInterface/qmPython/src/bench/save_bench.py" --build "$build"
/usr/bin/python3 -B "$root/qmAWG/qmAWGCompilerLib/src/bench/compile_growth.py" --build "$build"
