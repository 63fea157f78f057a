#!/usr/bin/env bash
# ./run bench webreply: peak memory of a boot whose version check gets a 100 MiB reply, against the
# same boot whose check gets a short refusal.
set -euo pipefail
build=${1:?build folder}
shift
cmake --build "$build" --target korvel-shell \
  --parallel "$("$(dirname "${BASH_SOURCE[0]}")/../../scripts/build-jobs.sh")" >/dev/null
exec python3 "$(dirname "${BASH_SOURCE[0]}")/web_reply_bench.py" "$build" "$@"
