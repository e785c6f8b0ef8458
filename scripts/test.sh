#!/usr/bin/env bash
# Builds everything and runs every test: GoogleTest through ctest, then pytest
# against the built extension and the fake data server. Installs what is missing.
# Usage: scripts/test.sh [build-dir]   (QM_SANITIZE=1 for an ASan/UBSan build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
"$root/scripts/install-deps.sh"

jobs=$(nproc)
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_BUILD_TESTS=ON)
if [ "${QM_SANITIZE:-0}" = "1" ]; then cmake_args+=(-DQM_SANITIZE=ON); fi
cmake -S "$root" -B "$build" "${cmake_args[@]}" >/dev/null
cmake --build "$build" -j "$jobs"

cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600

if [ -d "$root/tests/python" ] && ls "$root"/tests/python/test_*.py >/dev/null 2>&1; then
  QM_BUILD_DIR="$build" PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}" \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/tests/python"
fi
