#!/usr/bin/env bash
# Runs a command with a PATH that holds only the programs a fresh Debian machine has once
# scripts/install-deps.sh has run: those of the essential packages, of the packages the script
# installs and of everything they depend on (recommended packages are not installed, so they do
# not count). A script that calls any other program fails here as it would on a fresh machine.
#
#   minimal-path.sh [--without PACKAGE]... -- COMMAND [ARGS...]
#
# --without leaves a package out of the script's list, to show what breaks without it.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
without=()
while (($#)) && [[ "$1" != -- ]]; do
  case "$1" in
    --without) without+=("${2:?--without needs a package}"); shift 2 ;;
    *) echo "usage: minimal-path.sh [--without PACKAGE]... -- COMMAND [ARGS...]" >&2; exit 2 ;;
  esac
done
(($#)) && shift
(($#)) || { echo "minimal-path.sh: no command" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-minimal-path.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$root/scripts/install-deps.sh" --list >"$work/wanted"
printf '%s\n' "${without[@]}" >"$work/without"
# Every installed package: name, status, essential flag, what it provides, what it needs.
dpkg-query -W -f='${Package}\t${db:Status-Abbrev}\t${Essential}\t${Provides}\t${Pre-Depends}, ${Depends}\n' >"$work/installed"

# The packages a fresh machine has: the essential ones and the wanted ones with everything they
# need (for "a | b" the first alternative that is installed; a virtual name by its provider).
awk -F'\t' '
  function clean(name) { gsub(/\([^)]*\)|:[a-z0-9-]+|[ \t]/, "", name); return name }
  function resolve(name) {
    if (name in installed) return name
    if (name in provider) return provider[name]
    return ""
  }
  FILENAME == ARGV[1] { if ($0 != "") wanted[$0] = 1; next }
  FILENAME == ARGV[2] { if ($0 != "") delete wanted[$0]; next }
  $2 !~ /^ii/ { next }
  {
    installed[$1] = 1
    if ($3 == "yes") roots[$1] = 1
    needs[$1] = $5
    n = split($4, provided, ",")
    for (i = 1; i <= n; i++) { name = clean(provided[i]); if (name != "" && !(name in provider)) provider[name] = $1 }
  }
  END {
    for (name in wanted) roots[name] = 1
    for (name in roots) queue[++tail] = name
    while (head < tail) {
      name = resolve(queue[++head])
      if (name == "" || name in seen) continue
      seen[name] = 1
      print name
      n = split(needs[name], groups, ",")
      for (i = 1; i <= n; i++) {
        m = split(groups[i], alternatives, "|")
        for (j = 1; j <= m; j++) {
          choice = resolve(clean(alternatives[j]))
          if (choice != "") { queue[++tail] = choice; break }
        }
      }
    }
  }' "$work/wanted" "$work/without" "$work/installed" >"$work/packages"

# Their programs, by real path (so that /bin on a merged /usr and /etc/alternatives links count).
xargs -a "$work/packages" -d '\n' dpkg-query -L 2>/dev/null | grep -E '/s?bin/[^/]+$' |
  xargs -d '\n' realpath -q 2>/dev/null | sort -u >"$work/allowed" || true

mkdir "$work/bin"
candidates=()
for program in /usr/bin/* /usr/sbin/* /bin/* /sbin/*; do
  [[ -f "$program" && -x "$program" ]] && candidates+=("$program")
done
mapfile -t real < <(realpath -- "${candidates[@]}")
declare -A allowed
while read -r path; do allowed["$path"]=1; done <"$work/allowed"
for i in "${!candidates[@]}"; do
  name=${candidates[$i]##*/}
  if [[ -n "${allowed[${real[$i]}]:-}" && ! -e "$work/bin/$name" ]]; then
    ln -s "${candidates[$i]}" "$work/bin/$name"
  fi
done

echo "minimal-path: $(wc -l <"$work/packages") packages, $(ls "$work/bin" | wc -l) programs on the PATH" >&2
set +e
PATH="$work/bin" "$@"
status=$?
set -e
exit "$status"
