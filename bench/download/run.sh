#!/usr/bin/env bash
# ./run bench download: publishes 200 files of 256 KiB and 5 of 20 MiB, serves them with
# korvel-devserver on loopback, and compares the asset downloader (limit 10) with
# curl --parallel --parallel-max 10 fetching the same files from the same server.
set -euo pipefail
build=${1:?build folder}
shift || true

work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-bench-download.XXXXXX")
server_pid=
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/source/small" "$work/source/large"
for i in $(seq 1 200); do head -c 262144 /dev/urandom > "$work/source/small/file$i.bin"; done
for i in $(seq 1 5); do head -c 20971520 /dev/urandom > "$work/source/large/file$i.bin"; done

"$build/bin/korvel-pack" keygen --private-key "$work/publisher.pem" --public-key "$work/publisher.pub" >/dev/null
pack="$build/bin/korvel-pack"
devserver="$build/bin/korvel-devserver"
"$pack" build --source "$work/source" --output "$work/served" --key "$work/publisher.pem" --version bench1 >&2

coproc SERVER { exec "$devserver" --content-root "$work/served" --content-threads 4; }
server_pid=$SERVER_PID
read -r ports <&"${SERVER[0]}"
main_port=$(sed -E 's/.*"content_main":([0-9]+).*/\1/' <<<"$ports")
fallback_port=$(sed -E 's/.*"content_fallback":([0-9]+).*/\1/' <<<"$ports")

${KORVEL_BENCH_WRAP:-} "$build/bench/download/korvel-bench-download" \
  --main "http://127.0.0.1:$main_port" --fallback "http://127.0.0.1:$fallback_port" \
  --public-key "$work/publisher.pub" --work "$work/run" "$@"
