#!/usr/bin/env bash
# scripts/build-jobs.sh: KORVEL_JOBS wins when it is a positive whole number and is refused
# otherwise; the default is at least 1 and at most the number of cores, fewer for a sanitizer
# build.
set -uo pipefail
jobs=${1:?build-jobs.sh}
failures=0
check() {
  local what=$1 expected=$2 actual=$3
  if [[ "$actual" != "$expected" ]]; then
    echo "FAIL: $what: expected '$expected', got '$actual'"
    failures=$((failures + 1))
  fi
}

check "KORVEL_JOBS=3" 3 "$(KORVEL_JOBS=3 "$jobs")"
check "KORVEL_JOBS=3 for a sanitizer build" 3 "$(KORVEL_JOBS=3 "$jobs" sanitize)"
for bad in 0 -2 x 1.5 " 4"; do
  KORVEL_JOBS=$bad "$jobs" >/dev/null 2>&1
  check "KORVEL_JOBS='$bad' is refused" 2 $?
done

# The memory rule, on a machine with 8 GiB available (and, for the first two, at least 4 cores).
meminfo=$(mktemp)
trap 'rm -f "$meminfo"' EXIT
cores=$(nproc)
at_most_cores() { echo $(($1 < cores ? $1 : cores)); }
for case in "8388608:normal:4" "8388608:sanitize:2" "1048576:normal:1" "0:sanitize:1"; do
  IFS=: read -r kib kind expected <<<"$case"
  printf 'MemTotal:       16777216 kB\nMemAvailable:   %s kB\n' "$kib" >"$meminfo"
  flavour=""
  [[ $kind == sanitize ]] && flavour=sanitize
  check "$kind build with $kib kB available" "$(at_most_cores "$expected")" \
    "$(env -u KORVEL_JOBS KORVEL_MEMINFO="$meminfo" "$jobs" $flavour)"
done

normal=$(env -u KORVEL_JOBS "$jobs")
sanitize=$(env -u KORVEL_JOBS "$jobs" sanitize)
for pair in "normal:$normal" "sanitize:$sanitize"; do
  value=${pair#*:}
  if [[ ! "$value" =~ ^[1-9][0-9]*$ ]] || ((value > cores)); then
    echo "FAIL: the ${pair%%:*} default '$value' is not between 1 and $cores"
    failures=$((failures + 1))
  fi
done
((sanitize <= normal)) || { echo "FAIL: a sanitizer build runs more jobs ($sanitize) than a normal one ($normal)"; failures=$((failures + 1)); }
((failures == 0)) && echo "build-jobs: all checks passed"
exit $((failures > 0))
