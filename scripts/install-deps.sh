#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the demo and the benchmarks need.
# Only missing packages are installed; a machine that has them all is left untouched.
# Recommended packages are not installed, so every program the scripts call is named here
# (the tooling tests run the scripts with only these packages' programs on the PATH).
#
#   scripts/install-deps.sh [--list]   (--list prints the packages, one a line, and installs nothing)
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  libprotobuf-dev protobuf-compiler
  libboost-dev libssl-dev openssl libcurl4-openssl-dev curl
  nlohmann-json3-dev libfmt-dev libtbb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3   # the boot benchmark's driver (bench/boot)
)

if [[ "${1:-}" == --list ]]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
