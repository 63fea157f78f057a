#!/usr/bin/env bash
# ./run bench download: publishes three packages, serves them with korvel-devserver on loopback,
# and compares the asset downloader (limit 10) with curl --parallel --parallel-max 10 fetching the
# same files from the same server, in the same run:
#   mix        200 files of 256 KiB and 5 of 20 MiB
#   small-1k   1,000 files of 16 KiB
#   small-10k  10,000 files of 16 KiB
#   small-50k  50,000 files of 16 KiB (the downloader's memory must not grow with the file count)
# KORVEL_DOWNLOAD_WORKLOADS="mix small-1k" picks some of them; further arguments go to every run
# (e.g. --rounds 3).
set -euo pipefail
build=${1:?build folder}
shift || true
cmake --build "$build" --target korvel-bench-download korvel-pack korvel-devserver \
  --parallel "$("$(dirname "${BASH_SOURCE[0]}")/../../scripts/build-jobs.sh")" >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-bench-download.XXXXXX")
server_pid=
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

workloads=${KORVEL_DOWNLOAD_WORKLOADS:-mix small-1k small-10k small-50k}
pack="$build/bin/korvel-pack"
devserver="$build/bin/korvel-devserver"
"$pack" keygen --private-key "$work/publisher.pem" --public-key "$work/publisher.pub" >/dev/null

# random_files DIR COUNT BYTES: COUNT files of BYTES random bytes.
random_files() {
  mkdir -p "$1"
  head -c $(($2 * $3)) /dev/urandom | split -b "$3" -d -a 5 --additional-suffix=.bin - "$1/file"
}

declare -A rounds=([mix]=7 [small-1k]=7 [small-10k]=3 [small-50k]=2)
for workload in $workloads; do
  source="$work/source/$workload"
  case "$workload" in
    mix) random_files "$source/small" 200 262144; random_files "$source/large" 5 20971520 ;;
    small-1k) random_files "$source" 1000 16384 ;;
    small-10k) random_files "$source" 10000 16384 ;;
    small-50k) random_files "$source" 50000 16384 ;;
    *) echo "unknown workload $workload" >&2; exit 2 ;;
  esac
  "$pack" build --source "$source" --output "$work/served/$workload" --key "$work/publisher.pem" --version bench1 >&2
  rm -rf "$source"
done

coproc SERVER { exec "$devserver" --content-root "$work/served" --content-threads 4; }
server_pid=$SERVER_PID
read -r ports <&"${SERVER[0]}"
main_port=$(sed -E 's/.*"content_main":([0-9]+).*/\1/' <<<"$ports")
fallback_port=$(sed -E 's/.*"content_fallback":([0-9]+).*/\1/' <<<"$ports")

for workload in $workloads; do
  ${KORVEL_BENCH_WRAP:-} "$build/bench/download/korvel-bench-download" \
    --main "http://127.0.0.1:$main_port/$workload" --fallback "http://127.0.0.1:$fallback_port/$workload" \
    --public-key "$work/publisher.pub" --work "$work/run" --workload "$workload" --rounds "${rounds[$workload]}" "$@"
done
