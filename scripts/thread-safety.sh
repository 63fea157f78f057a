#!/usr/bin/env bash
# Runs Clang's thread-safety analysis over every translation unit of a build folder, in
# syntax-only mode (nothing is compiled or written), whatever compiler the folder builds with.
# Fails, naming each finding, when code touches what a mutex guards without holding it.
#
#   scripts/thread-safety.sh [BUILD_FOLDER [PATTERN]]
#
# BUILD_FOLDER defaults to build/debug, which must have been built (for its generated headers);
# PATTERN limits the check to the translation units whose path holds it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${1:-$root/build/debug}
jobs=${KORVEL_JOBS:-$("$root/scripts/build-jobs.sh")}
[[ -f "$dir/compile_commands.json" ]] || { echo "thread-safety: no $dir/compile_commands.json" >&2; exit 2; }

python3 - "$dir/compile_commands.json" "$jobs" "${2:-}" <<'PYTHON'
import concurrent.futures, json, shlex, subprocess, sys

entries = [entry for entry in json.load(open(sys.argv[1])) if sys.argv[3] in entry["file"]]
jobs = max(1, int(sys.argv[2]))
# The definitions a Clang build of this project adds (cmake/KorvelTargets.cmake).
clang = ["clang++", "-fsyntax-only", "-Wthread-safety", "-Werror=thread-safety", "-Wno-unknown-warning-option",
         "-DBOOST_ASIO_HAS_CO_AWAIT=1", "-DBOOST_ASIO_HAS_STD_COROUTINE=1"]

def command(entry):
    words = shlex.split(entry["command"])
    # Past the launcher and the compiler; without what makes an object or a dependency file.
    while words and words[0].split("/")[-1] in ("ccache", "c++", "g++", "clang++", "cc", "gcc"):
        words.pop(0)
    kept, skip = [], False
    for word in words:
        if skip:
            skip = False
        elif word in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
        elif word not in ("-c", "-MD", "-MMD"):
            kept.append(word)
    return clang + kept, entry["directory"]

def check(entry):
    args, cwd = command(entry)
    run = subprocess.run(args, cwd=cwd, capture_output=True, text=True)
    return entry["file"], run.returncode, run.stderr

failed = 0
with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
    for name, code, errors in pool.map(check, entries):
        if code != 0:
            failed += 1
            sys.stdout.write(errors)
print(f"thread-safety: {len(entries)} translation units, {failed} with findings")
sys.exit(1 if failed else 0)
PYTHON
