#!/usr/bin/env bash
# Brings a fresh Debian 12 machine to a state where the project builds and its tests run.
# Idempotent: when every package is already there it only checks and returns.
set -euo pipefail

PACKAGES=(
  cmake ninja-build ccache g++ pkg-config
  libboost-dev libboost-thread-dev libboost-log-dev libboost-filesystem-dev
  libboost-regex-dev libboost-serialization-dev libboost-date-time-dev
  libboost-iostreams-dev libboost-system-dev libboost-chrono-dev
  libboost-python-dev libboost-numpy-dev
  libfftw3-dev libhdf5-dev zlib1g-dev libmuparserx-dev bison flex
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  python3-dev python3-numpy python3-pytest python3-scipy python3-h5py python3-pyelftools
  binutils
  gwyddion  # its thumbnailer reads the SXM scan files back in the tests
  clang libclang-rt-dev llvm
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
