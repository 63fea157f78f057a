#!/usr/bin/env bash
# The main job, run by `./run demo` with the build folder as its first argument.
set -euo pipefail
build=${1:?build folder}
if [[ -x "$build/bin/korvel-sdk-demo" ]]; then
  exec "$build/bin/korvel-sdk-demo"
fi
echo "nothing to demonstrate yet: the libraries are still being built" >&2
exit 1
