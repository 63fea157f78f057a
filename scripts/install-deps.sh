#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the demo and the benchmarks need.
# Only missing packages are installed; a machine that has them all is left untouched. The install
# says in one line what it installs and how much it fetches; the package manager's own output is
# shown only when it fails.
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

((${#missing[@]})) || exit 0

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
apt=("${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive LC_ALL=C apt-get)
log=$(mktemp "${TMPDIR:-/tmp}/korvel-install-deps.XXXXXX")
trap 'rm -f "$log"' EXIT

# Runs the package manager with its output in the log, which is shown only when it fails.
quietly() {
  local what=$1 status=0
  shift
  "$@" >"$log" 2>&1 || status=$?
  if ((status != 0)); then
    cat "$log" >&2
    echo "install-deps: $what failed (status $status); its output is above" >&2
    exit "$status"
  fi
}

quietly "apt-get update" "${apt[@]}" update -q
# What the install fetches, the packages' own dependencies included: a line per file, with its size
# in bytes third ('URI' NAME.deb SIZE HASH). Without it the line below gives no figures.
amount=""
if "${apt[@]}" install --print-uris -qq --no-install-recommends "${missing[@]}" >"$log" 2>&1; then
  files=0 bytes=0
  while read -r _ file size _; do
    [[ "$file" == *.deb && "$size" =~ ^[0-9]+$ ]] || continue
    files=$((files + 1)) bytes=$((bytes + size))
  done <"$log"
  ((files == 0)) || amount=": $files packages, $(((bytes + 500000) / 1000000)) MB to download"
fi
echo "install-deps: installing ${missing[*]} and what they need$amount (apt-get's output only if it fails)" >&2
quietly "apt-get install" "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}"
