#!/usr/bin/env bash
# ./run bench boot: wall time from process start to the game entry's first frame with nothing to
# download, against the same shell that only loads the start scene and quits; both uncapped.
set -euo pipefail
build=${1:?build folder}
shift
cmake --build "$build" --target korvel-shell korvel-devserver korvel-pack korvel_game_package_source \
  --parallel "$("$(dirname "${BASH_SOURCE[0]}")/../../scripts/build-jobs.sh")" >/dev/null
exec python3 "$(dirname "${BASH_SOURCE[0]}")/boot_bench.py" "$build" "$@"
