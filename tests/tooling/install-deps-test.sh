#!/usr/bin/env bash
# scripts/install-deps.sh against a stand-in package manager on the PATH (apt-get, dpkg-query and
# sudo of the test's own; the real apt-get never runs): a machine with every package is left
# alone; an install says in one line what it installs and how much it fetches, and nothing of the
# package manager's output; a failing update or install shows that output in full and fails.
set -uo pipefail
script=${1:?install-deps-test.sh INSTALL_DEPS}
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-install-deps-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"

# Every package is missing unless STANDIN_INSTALLED=all.
cat >"$work/bin/dpkg-query" <<'STANDIN'
#!/usr/bin/env bash
[[ "${STANDIN_INSTALLED:-}" == all ]] && printf 'install ok installed' && exit 0
echo "dpkg-query: no packages found matching ${*: -1}" >&2
exit 1
STANDIN
cat >"$work/bin/sudo" <<'STANDIN'
#!/usr/bin/env bash
exec "$@"
STANDIN
# Writes what the real one writes around an install, a lot of it, and fails when told to.
cat >"$work/bin/apt-get" <<'STANDIN'
#!/usr/bin/env bash
echo "apt-get $* (DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-})" >>"$STANDIN_CALLS"
case " $* " in
  *" update "*)
    for i in 1 2 3; do echo "Get:$i http://deb.debian.org/debian bookworm InRelease [151 kB]"; done
    if [[ "${STANDIN_FAIL:-}" == update ]]; then
      echo "E: The repository 'http://deb.debian.org/debian bookworm Release' does not have a Release file." >&2
      exit 100
    fi ;;
  *" --print-uris "*)
    echo "'http://deb.debian.org/debian/pool/main/c/cmake/cmake_3.25.1-1_amd64.deb' cmake_3.25.1-1_amd64.deb 150000000 MD5Sum:0"
    echo "'http://deb.debian.org/debian/pool/main/g/gcc-12/g++-12_12.2.0-14_amd64.deb' g++-12_12.2.0-14_amd64.deb 162000000 MD5Sum:1" ;;
  *" install "*)
    for i in $(seq 1 100); do
      echo "Selecting previously unselected package package-$i."
      echo "(Reading database ... $((i % 100))%"
      echo "Unpacking package-$i (1.0) ..."
      echo "debconf: delaying package configuration, since apt-utils is not installed" >&2
    done
    if [[ "${STANDIN_FAIL:-}" == install ]]; then
      echo "E: Failed to fetch http://deb.debian.org/debian/pool/main/c/cmake/cmake_3.25.1-1_amd64.deb  404  Not Found" >&2
      exit 100
    fi ;;
esac
exit 0
STANDIN
chmod +x "$work/bin/"*

# Runs the script with the stand-ins first on the PATH; sets output, status and calls.
run() {
  : >"$work/calls"
  output=$(env "$@" STANDIN_CALLS="$work/calls" PATH="$work/bin:$PATH" "$script" 2>&1)
  status=$?
  calls=$(cat "$work/calls")
}
has() { [[ "$1" == *"$2"* ]]; }

# A machine that has everything: not a word, and no package manager.
run STANDIN_INSTALLED=all
((status == 0)) || fail "with every package installed the script ended with $status"
[[ -z "$output" ]] || fail "with every package installed the script said: $output"
[[ -z "$calls" ]] || fail "with every package installed apt-get ran: $calls"

# An install: one line naming the packages and the amount, nothing of apt-get's own output.
run
((status == 0)) || fail "a successful install ended with $status: $output"
lines=$(printf '%s\n' "$output" | wc -l)
((lines == 1)) || fail "a successful install wrote $lines lines instead of one:"$'\n'"$output"
for package in $("$script" --list); do
  has "$output" " $package " || fail "the line does not name $package: $output"
done
has "$output" "2 packages, 312 MB to download" || fail "the line does not say how much is fetched: $output"
for noise in "Reading database" "debconf:" "Selecting previously" "Get:1"; do
  has "$output" "$noise" && fail "apt-get's output ($noise) reached the terminal"
done
install_call=$(grep ' install ' <<<"$calls" | grep -v -- --print-uris)
for option in " -y " " --no-install-recommends " " cmake "; do
  has "$install_call " "$option" || fail "the install is not run with$option: $calls"
done
has "$calls" "(DEBIAN_FRONTEND=noninteractive)" || fail "apt-get ran without DEBIAN_FRONTEND=noninteractive: $calls"

# A failing install or update: its whole output, what failed, and a failure status.
for step in install update; do
  run STANDIN_FAIL=$step
  ((status != 0)) || fail "a failing $step ended with status 0"
  has "$output" "install-deps: apt-get $step failed" || fail "a failing $step is not named: $output"
  if [[ $step == install ]]; then
    has "$output" "E: Failed to fetch" || fail "the install's error is not shown: $output"
    has "$output" "(Reading database ... 99%" || fail "the install's output is not shown in full"
  else
    has "$output" "does not have a Release file" || fail "the update's error is not shown: $output"
    has "$calls" " install " && fail "a failed update went on to install: $calls"
  fi
done

((failures == 0)) && echo "install-deps: all checks passed"
exit $((failures > 0))
