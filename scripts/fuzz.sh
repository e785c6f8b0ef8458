#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ (clang, libFuzzer, ASan/UBSan) and runs each for a
# bounded time from its seed corpus, as many side by side as there are cores. Fails on
# any crash, sanitizer report, time-out or memory blow-up; the input is then saved as
# <build>/fuzz/findings/<target>-crash-... (or -timeout-, -oom-, -leak-), and the
# target's log is printed. New inputs a run finds are kept in <build>/fuzz/work/<target>,
# so a longer local run goes on where the last one stopped.
# Usage: scripts/fuzz.sh [seconds-per-target] [build-dir]
#   QM_FUZZ_TARGETS="NodeValuesFuzz HelpJsonFuzz"  run only these
#   QM_FUZZ_JOBS=n                                 targets side by side (default: cores)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${2:-$root/build-fuzz}
jobs=${QM_FUZZ_JOBS:-$(nproc)}
"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" --target qmFuzzTargets -j "$jobs"

targets=${QM_FUZZ_TARGETS:-$(cd "$root/fuzz/corpus" && ls -d *Fuzz)}
logs=$build/fuzz/logs
findings=$build/fuzz/findings
mkdir -p "$logs" "$findings"

# One input may take 10 s at most, and the process 2 GiB: a reader that loops or grows
# on a hostile input fails the run instead of being waited for.
run_target() {
  local target=$1
  mkdir -p "$build/fuzz/work/$target"
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/$target-" \
    "$build/fuzz/work/$target" "$root/fuzz/corpus/$target" >"$logs/$target.log" 2>&1
}

declare -A pids=()
failed=()
finish() {  # waits for the target's run and reports it
  local target=$1 status=0
  wait "${pids[$target]}" || status=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$target.log")
  if [ "$status" -eq 0 ]; then
    echo "== $target: ${runs:-?} runs, no finding"
  else
    echo "== $target: FAILED (exit $status) after ${runs:-?} runs; log $logs/$target.log"
    tail -n 60 "$logs/$target.log"
    failed+=("$target")
  fi
}

running=()
for target in $targets; do
  if [ ${#running[@]} -ge "$jobs" ]; then
    finish "${running[0]}"
    running=("${running[@]:1}")
  fi
  run_target "$target" &
  pids[$target]=$!
  running+=("$target")
done
for target in "${running[@]}"; do finish "$target"; done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzzing found faults in: ${failed[*]}"
  exit 1
fi
