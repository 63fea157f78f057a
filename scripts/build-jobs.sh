#!/usr/bin/env bash
# Prints how many build jobs to run: KORVEL_JOBS when set, else as many as the machine's cores
# and its available memory allow: min(cores, MemAvailable / 2 GiB), or / 3 GiB for a sanitizer
# build (a large source file under ASan takes about 4 GB alone), and at least one.
#
#   scripts/build-jobs.sh [sanitize]
set -euo pipefail

if [[ -n "${KORVEL_JOBS:-}" ]]; then
  if [[ ! "$KORVEL_JOBS" =~ ^[1-9][0-9]*$ ]]; then
    echo "KORVEL_JOBS must be a positive whole number, not '$KORVEL_JOBS'" >&2
    exit 2
  fi
  echo "$KORVEL_JOBS"
  exit 0
fi

gib_per_job=2
[[ "${1:-}" == sanitize ]] && gib_per_job=3
cores=$(nproc)
available_kib=0
while read -r name value _; do
  if [[ "$name" == MemAvailable: ]]; then available_kib=$value; break; fi
done <"${KORVEL_MEMINFO:-/proc/meminfo}"  # another file only in the tests
by_memory=$((available_kib / (gib_per_job * 1024 * 1024)))
jobs=$((by_memory < cores ? by_memory : cores))
echo $((jobs > 0 ? jobs : 1))
