#!/usr/bin/env bash
# test-home.sh prepare|check HOME_FOLDER
#
# prepare: makes the suite's temporary folder, home and data folder under HOME_FOLDER, empty.
# check:   fails, naming what it found, when any of them holds anything after the tests.
set -euo pipefail

mode=${1:?usage: test-home.sh prepare|check HOME_FOLDER}
home=${2:?usage: test-home.sh prepare|check HOME_FOLDER}
folders=("$home/tmp" "$home/home" "$home/data")

case "$mode" in
  prepare)
    rm -rf "$home"
    mkdir -p "${folders[@]}"
    ;;
  check)
    left=$(find "${folders[@]}" -mindepth 1 -maxdepth 3)
    if [[ -n "$left" ]]; then
      echo "tests left these behind:"
      echo "$left"
      exit 1
    fi
    echo "the tests left nothing behind in ${folders[*]}"
    ;;
  *)
    echo "usage: test-home.sh prepare|check HOME_FOLDER" >&2
    exit 2
    ;;
esac
