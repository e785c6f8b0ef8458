#!/usr/bin/env bash
# Builds with the benchmarks in a build folder of its own and runs every benchmark
# program in full, then the Python poll and save benchmarks and the compiler's growth beside
# Python's compile(). Each benchmark prints its reference beside it; nothing here checks a
# time. Installs what is missing.
# Usage: scripts/bench.sh [build-dir]        (default: <root>/build-bench)
#   QM_BENCH_BUILD_TYPE=Release              another build type (default RelWithDebInfo,
#                                            the project's default)
#   QM_BENCH_REPETITIONS=N                   repetitions of each Google Benchmark case (default 3):
#                                            each prints every repetition, then their median
# Pin it to quiet cores for figures worth comparing, e.g. taskset -c 2,3 scripts/bench.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${QM_BENCH_BUILD_TYPE:-RelWithDebInfo}" \
  -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$(nproc)"

# The MAT and HDF5 writers stand beside scipy and h5py, which copy whole columns on their
# way to the file. glibc maps every block of 32 MiB or more afresh and unmaps it when freed,
# so at 10^7 samples each of their saves would fault in fresh pages (seconds on a virtual
# machine whose untouched memory fills at a few hundred MB/s) while the writers reuse
# theirs: both processes keep the memory they free, so both sides write from warm memory.
warm_memory=(env MALLOC_MMAP_MAX_=0 MALLOC_TRIM_THRESHOLD_=2147483647)
repeated=(--benchmark_color=false --benchmark_repetitions="${QM_BENCH_REPETITIONS:-3}")
while IFS= read -r bench; do
  echo "== $(basename "$bench")"
  case "$(basename "$bench")" in
    qmCore_MatWriteBench | qmCore_Hdf5WriteBench) "${warm_memory[@]}" "$bench" "${repeated[@]}" ;;
    *) "$bench" "${repeated[@]}" ;;
  esac
done < <(find "$build" -type f -perm -u+x -name '*Bench' | sort)

/usr/bin/python3 -B "$root/qmInterface/qmPython/src/bench/poll_bench.py" --build "$build"
# The saves write to memory (a tmpfs) where the machine has one: a disk's writeback of
# one side's gigabytes would throttle whichever writer came next, and time the disk.
save_folder=()
if [ -d /dev/shm ] && [ -w /dev/shm ]; then save_folder=(--folder /dev/shm); fi
/usr/bin/python3 -B "$root/qmInterface/qmPython/src/bench/save_bench.py" --build "$build" "${save_folder[@]}"
/usr/bin/python3 -B "$root/qmAWG/qmAWGCompilerLib/src/bench/compile_growth.py" --build "$build"
