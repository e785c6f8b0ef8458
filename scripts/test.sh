#!/usr/bin/env bash
# Builds everything and runs every test through ctest (GoogleTest, and pytest against
# the built extension and the fake data server), then the benchmarks for a short run.
# Installs what is missing.
# Usage: scripts/test.sh [build-dir]
#   QM_SANITIZE=1       build with ASan/UBSan and run every test (pytest with the sanitizer
#                       runtime preloaded into the interpreter); no benchmarks
#   QM_SANITIZE=thread  build with ThreadSanitizer only the thread, module-framework,
#                       saver, sweeper, recorder, data acquisition, scope, zoom FFT, impedance, device
#                       settings, PID and precompensation advisor, multi-device sync, AWG, FFT,
#                       HDF5 layer, HDF5 saver and MAT writer test programs and the sequencer
#                       compilations side by side, and run them
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sanitize=${QM_SANITIZE:-0}
case "$sanitize" in
  1) default_build=$root/build-asan ;;
  thread) default_build=$root/build-tsan ;;
  *) default_build=$root/build ;;
esac
build=${1:-$default_build}
"$root/scripts/install-deps.sh"

jobs=$(nproc)
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_BUILD_TESTS=ON)
build_args=()
ctest_select=()
case "$sanitize" in
  1)
    cmake_args+=(-DQM_SANITIZE=ON -DQM_BUILD_BENCHMARKS=OFF -DQM_BUILD_PYTHON=ON)
    ;;
  thread)
    # The programs whose tests run threads against each other. Only they are built, so
    # ctest runs exactly their tests: every other program is listed as not built.
    cmake_args+=(-DQM_SANITIZE=thread -DQM_BUILD_BENCHMARKS=OFF -DQM_BUILD_PYTHON=OFF
      "-DQM_ONLY_FOLDERS=testsupport;qmThread;qmCommons;qmAsyncIO;qmInterface/qmClient_AsyncIOSocket;qmControlSystems;qmAWG/qmAWGUtils;qmAWG/qmAWGCompilerLib;qmInterface/qmCore")
    build_args=(--target qmThreadTests qmCoreModuleBaseTests qmCoreSaveTests qmCoreSweeperTests qmCoreRecorderTests
      qmCoreDAQTests qmCoreScopeTests qmCoreZoomFFTTests qmCoreImpedanceTests qmCoreDeviceSettingsTests qmCorePidAdvisorTests
      qmCorePrecompAdvisorTests qmCoreMultiDeviceSyncTests qmCoreAwgTests qmCoreFFTTests qmCoreHDF5Tests qmCoreHDF5SaveTests
      qmCoreMatTests qmAWGCompilerLibParallelTests)
    # The flipped-bit tables read one damaged file after another on one thread: they are
    # the other passes' (the address checker's above all), and the thread checker took
    # minutes over them for nothing it could find.
    ctest_select=(-E '_NOT_BUILT$|EveryFlippedBit')
    ;;
  *)
    cmake_args+=(-DQM_BUILD_BENCHMARKS=ON)
    ;;
esac
cmake -S "$root" -B "$build" "${cmake_args[@]}" >/dev/null
cmake --build "$build" -j "$jobs" "${build_args[@]}"

cd "$build"
# Module workers ask for real-time priority; tests keep them at normal priority so
# that a busy worker can never starve the machine running them.
export QM_TEST_NORMAL_PRIORITY=1
case "$sanitize" in
  1)
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
    export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/scripts/lsan.supp}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    ;;
  thread)
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp}
    ;;
esac
# The plain build runs twice as many tests as cores: most of them spend their time waiting
# on sockets, timers and worker threads, so one per core would leave the machine half
# idle. Under the sanitizers a test needs several times the CPU, and a module worker
# starved that long misses the server's window for its data: one test per core there.
ctest_jobs=$jobs
if [ "$sanitize" = "0" ]; then ctest_jobs=$((jobs * 2)); fi
ctest_args=(--output-on-failure -j "$ctest_jobs" --timeout 600 "${ctest_select[@]}")
ctest "${ctest_args[@]}"

if [ "$sanitize" != "0" ]; then exit 0; fi

# Benchmarks: a short run each, so they keep building and running. QM_BENCH_QUICK has
# the ones whose full case takes seconds (ten million samples, a hundred thousand lines)
# run a smaller one.
export QM_BENCH_QUICK=1
while IFS= read -r bench; do
  echo "== $(basename "$bench")"
  "$bench" --benchmark_min_time=0.05 --benchmark_color=false
done < <(find "$build" -type f -perm -u+x -name '*Bench' | sort)
# The Python poll against the replay server, module.save() from Python against the fake
# server, and the compiler's growth beside Python's compile(), as briefly.
/usr/bin/python3 -B "$root/qmInterface/qmPython/src/bench/poll_bench.py" --build "$build" --quick
/usr/bin/python3 -B "$root/qmInterface/qmPython/src/bench/save_bench.py" --build "$build" --quick
/usr/bin/python3 -B "$root/qmAWG/qmAWGCompilerLib/src/bench/compile_growth.py" --build "$build" --quick
