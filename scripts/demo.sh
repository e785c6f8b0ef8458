#!/usr/bin/env bash
# The main job: installs what is missing, builds the library, starts the fake data
# server on 127.0.0.1 and runs the Python demo against it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QM_BUILD_DIR:-$root/build}
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target qmPython

portfile=$(mktemp)
/usr/bin/python3 -B "$root/tests/fakeserver/fake_server.py" \
  --script "$root/apps/demo/demo_server_script.json" >"$portfile" &
server=$!
trap 'kill $server 2>/dev/null || true; rm -f "$portfile"' EXIT
for _ in $(seq 1 100); do
  grep -q '^PORT ' "$portfile" && break
  sleep 0.1
done
port=$(sed -n 's/^PORT //p' "$portfile")
if [ -z "$port" ]; then echo "The fake data server did not start." >&2; exit 1; fi
PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}" /usr/bin/python3 -B "$root/apps/demo/demo.py" "$port"
