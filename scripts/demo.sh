#!/usr/bin/env bash
# The main job, run by `./run demo` with the build folder as its first argument:
#
#   1. builds what is missing (korvel-shell, korvel-devserver, korvel-pack, the sample game), or
#      with --build brings all four up to date (what `./run demo` does);
#   2. builds and signs the sample content package with korvel-pack (a development key kept in
#      the build folder, so a later run publishes the same signed package);
#   3. starts korvel-devserver on loopback (ephemeral ports, read from its first output line):
#      content delivery, the WebSocket game server and its HTTP side;
#   4. runs korvel-shell end to end: the question is answered with download (--yes), the
#      download shows its progress, the code is loaded and the game entry plays its session.
#
# The device's data folder (content cache, preferences) lives in BUILD/demo/device (or in
# KORVEL_DEMO_DIR/device) and is fresh on the first run, so a second run finds nothing to
# download; `./run demo --fresh` starts over. Everything the script starts is stopped when it
# ends (trap). It needs only bash, coreutils and findutils besides what it builds.
set -euo pipefail

build=${1:?usage: demo.sh BUILD_FOLDER [--build] [--fresh]}
shift
fresh=0
rebuild=0
for arg in "$@"; do
  case "$arg" in
    --fresh) fresh=1 ;;
    --build) rebuild=1 ;;
    *) echo "demo: unknown option $arg" >&2; exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
bin="$build/bin"
say() { printf '\n=== demo: %s\n' "$*"; }

# ---- 1. what must exist ----------------------------------------------------------------------
targets=(korvel-shell korvel-devserver korvel-pack korvel_game_package_source)
missing=()
for target in korvel-shell korvel-devserver korvel-pack; do
  [[ -x "$bin/$target" ]] || missing+=("$target")
done
[[ -d "$build/examples/game/package-source" ]] || missing+=(korvel_game_package_source)
if ((rebuild)) || ((${#missing[@]})); then
  jobs=$("$(dirname "${BASH_SOURCE[0]}")/build-jobs.sh")
  say "building ${targets[*]} ($jobs jobs; KORVEL_JOBS sets them)"
  cmake --build "$build" --target "${targets[@]}" --parallel "$jobs"
fi
source_dir="$build/examples/game/package-source"

demo=${KORVEL_DEMO_DIR:-"$build/demo"}
work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-demo.XXXXXX")
devserver_pid=""
shell_pid=""
cleanup() {
  local status=$?
  [[ -n "$shell_pid" ]] && kill "$shell_pid" 2>/dev/null && wait "$shell_pid" 2>/dev/null
  [[ -n "$devserver_pid" ]] && kill "$devserver_pid" 2>/dev/null && wait "$devserver_pid" 2>/dev/null
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT INT TERM

if ((fresh)); then rm -rf "$demo/device"; fi
mkdir -p "$demo/keys" "$demo/device"
chmod 700 "$demo/keys" "$demo/device"

# ---- 2. the signed content package -------------------------------------------------------------
if [[ ! -f "$demo/keys/publisher.pub" ]]; then
  say "making a development publisher key"
  "$bin/korvel-pack" keygen --private-key "$demo/keys/publisher.pem" --public-key "$demo/keys/publisher.pub"
fi
# The same files give the same version, so an unchanged game is not downloaded again.
version=$(cd "$source_dir" && find . -type f -print0 | sort -z | xargs -0 sha256sum | sha256sum | cut -c1-16)
say "building and signing the content package (version $version)"
"$bin/korvel-pack" build --source "$source_dir" --output "$work/cdn" --key "$demo/keys/publisher.pem" --version "$version"

# ---- 3. the loopback servers -------------------------------------------------------------------
# The AES pair the launcher and the game server share: made for this run, kept in a private file.
umask 077
aes_key=$(head -c 32 /dev/urandom | base64 -w0)
aes_iv=$(head -c 16 /dev/urandom | base64 -w0)
printf '{"aes.key":"%s","aes.iv":"%s"}\n' "$aes_key" "$aes_iv" >"$work/server-settings.json"

say "starting korvel-devserver on 127.0.0.1"
mkfifo "$work/devserver.out"
"$bin/korvel-devserver" --settings "$work/server-settings.json" --content-root "$work/cdn" \
  --game-port 0 --http-port 0 --required-version 1 >"$work/devserver.out" 2>"$work/devserver.err" &
devserver_pid=$!
exec 3<"$work/devserver.out"
if ! read -r -t 20 ports <&3; then
  echo "demo: korvel-devserver did not report its ports" >&2
  cat "$work/devserver.err" >&2
  exit 1
fi
echo "ports: $ports"
# The line is one flat JSON object of names and port numbers: {"content_main":40123,...}.
port() {
  local pattern="\"$1\":[[:space:]]*([0-9]+)"
  if [[ ! "$ports" =~ $pattern ]]; then
    echo "demo: korvel-devserver reported no $1 port" >&2
    exit 1
  fi
  echo "${BASH_REMATCH[1]}"
}
content_main=$(port content_main)
content_fallback=$(port content_fallback)
game=$(port game)
http=$(port http)

# ---- 4. the shell, end to end ------------------------------------------------------------------
publisher_key=$(tr -d '\n' <"$demo/keys/publisher.pub")
cat >"$work/shell-settings.json" <<JSON
{
  "aes.key": "$aes_key",
  "aes.iv": "$aes_iv",
  "content.publisher_key": "$publisher_key",
  "content.main_url": "http://127.0.0.1:$content_main",
  "content.fallback_url": "http://127.0.0.1:$content_fallback",
  "announcement.host": "127.0.0.1:$http",
  "shell.frame_rate": 60,
  "shell.scene_fields": {
    "ClientManager": { "ipType": 1, "scheme": "ws", "ip": "127.0.0.1", "port": $game, "httpPort": $http },
    "LoadDll": { "PlayMode": 2,
                 "DefaultHostServer": "http://127.0.0.1:$content_main",
                 "FallbackHostServer": "http://127.0.0.1:$content_fallback" }
  }
}
JSON
cat >"$work/device.json" <<JSON
{ "packageName": "com.korvel.client", "versionCode": 1, "versionName": "1.0", "internetReachable": true,
  "dataPath": "$demo/device" }
JSON

if [[ -d "$demo/device/content" ]]; then
  say "running korvel-shell (cache kept from an earlier run: nothing should need downloading)"
else
  say "running korvel-shell on a fresh cache"
fi
set +e
${KORVEL_SHELL_WRAPPER:-} "$bin/korvel-shell" --settings "$work/shell-settings.json" --device "$work/device.json" --yes --time-limit 90 </dev/null
status=$?
set -e
say "korvel-shell ended with status $status"
if ((status != 0)); then
  echo "demo: the shell did not end cleanly" >&2
  exit "$status"
fi
say "done"
