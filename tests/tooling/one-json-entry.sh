#!/usr/bin/env bash
# Every source reaches the JSON library through korvel/common/Json.h, which carries the record and
# optional mappings and the bounded reading of outside text; a file that includes the library
# itself could see another mapping, or none. Lists each such file and fails when there is one.
#
#   one-json-entry.sh SOURCE_FOLDER
set -euo pipefail
root=${1:?usage: one-json-entry.sh SOURCE_FOLDER}
entry=common/include/korvel/common/Json.h
cd "$root"
found=$(grep -rlE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' \
  --exclude-dir=build --exclude-dir=.git '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]nlohmann/' . |
  sed 's|^\./||' | grep -vxF "$entry" || true)
if [[ -n "$found" ]]; then
  echo "include \"korvel/common/Json.h\" instead of the JSON library in:"
  echo "$found"
  exit 1
fi
echo "one JSON entry: $entry"
