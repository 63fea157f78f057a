#!/usr/bin/env python3
"""The boot benchmark of korvel-shell on loopback.

Publishes the sample content package, starts korvel-devserver, warms a device cache with one
full boot (the download), then measures in alternation:
  boot      process start to the line "GameEntry: first frame" (nothing to download)
  baseline  process start to the exit of `korvel-shell --load-only` (the start scene loads,
            one frame runs, the app quits)
both with the frame rate uncapped. Prints one JSON line per figure; the goal is that the boot
adds less than 100 ms to the baseline.
"""
import base64
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROUNDS = int(os.environ.get("KORVEL_BOOT_ROUNDS", "15"))
MARKER = b"GameEntry: first frame"


def main():
    build = os.path.abspath(sys.argv[1])
    binary = os.path.join(build, "bin")
    source = os.path.join(build, "examples", "game", "package-source")
    work = tempfile.mkdtemp(prefix="korvel-boot-bench.")
    devserver = None
    try:
        keys = os.path.join(work, "keys")
        os.makedirs(keys, mode=0o700)
        run([os.path.join(binary, "korvel-pack"), "keygen", "--private-key", os.path.join(keys, "p.pem"),
             "--public-key", os.path.join(keys, "p.pub")])
        run([os.path.join(binary, "korvel-pack"), "build", "--source", source, "--output", os.path.join(work, "cdn"),
             "--key", os.path.join(keys, "p.pem"), "--version", "bench"])
        aes = {"aes.key": base64.b64encode(os.urandom(32)).decode(), "aes.iv": base64.b64encode(os.urandom(16)).decode()}
        write_private(os.path.join(work, "server.json"), json.dumps(aes))
        devserver = subprocess.Popen(
            [os.path.join(binary, "korvel-devserver"), "--settings", os.path.join(work, "server.json"),
             "--content-root", os.path.join(work, "cdn"), "--game-port", "0", "--http-port", "0"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        ports = json.loads(devserver.stdout.readline())
        main_url = "http://127.0.0.1:%d" % ports["content_main"]
        fallback_url = "http://127.0.0.1:%d" % ports["content_fallback"]
        settings = dict(aes)
        settings.update({
            "content.publisher_key": open(os.path.join(keys, "p.pub")).read().strip(),
            "content.main_url": main_url, "content.fallback_url": fallback_url,
            "shell.frame_rate": 0,
            "shell.scene_fields": {
                "ClientManager": {"ipType": 1, "scheme": "ws", "ip": "127.0.0.1", "port": ports["game"],
                                  "httpPort": ports["http"]},
                "LoadDll": {"PlayMode": 2, "DefaultHostServer": main_url, "FallbackHostServer": fallback_url}}})
        write_private(os.path.join(work, "shell.json"), json.dumps(settings))
        device = os.path.join(work, "device.json")
        with open(device, "w") as out:
            json.dump({"versionCode": 1, "internetReachable": True, "dataPath": os.path.join(work, "data")}, out)
        shell = [os.path.join(binary, "korvel-shell"), "--settings", os.path.join(work, "shell.json"),
                 "--device", device, "--fps", "0", "--time-limit", "60"]

        if time_to_marker(shell + ["--yes"]) is None:  # warm the cache: the one download
            raise SystemExit("boot benchmark: the warm-up boot never reached the game entry")
        boots, baselines = [], []
        for _ in range(ROUNDS):
            baselines.append(time_to_exit(shell + ["--load-only"]))
            boot = time_to_marker(shell)
            if boot is None:
                raise SystemExit("boot benchmark: a boot never reached the game entry")
            boots.append(boot)
        for name, pick in (("p50", statistics.median), ("p99", max)):
            value, baseline = pick(boots), pick(baselines)
            print(json.dumps({"name": "boot_to_game_entry_first_frame_" + name, "value": round(value, 2), "unit": "ms",
                              "baseline": round(baseline, 2), "ratio": round(value / baseline, 3)}))
        added = statistics.median(boots) - statistics.median(baselines)
        print(json.dumps({"name": "boot_added_over_start_scene_p50", "value": round(added, 2), "unit": "ms",
                          "baseline": round(statistics.median(baselines), 2),
                          "ratio": round(added / statistics.median(baselines), 3)}))
        print("goal: the boot adds less than 100 ms; it adds %.1f ms (median of %d rounds)" % (added, ROUNDS),
              file=sys.stderr)
    finally:
        if devserver is not None:
            devserver.send_signal(signal.SIGTERM)
            devserver.wait(timeout=10)
        shutil.rmtree(work, ignore_errors=True)


def run(argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)


def write_private(path, text):
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as out:
        out.write(text)


def time_to_marker(argv):
    """Milliseconds from process start to the marker line, or None; the shell is then stopped."""
    started = time.perf_counter()
    child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    found = None
    for line in child.stderr:
        if MARKER in line:
            found = (time.perf_counter() - started) * 1000
            break
    child.send_signal(signal.SIGTERM)
    child.stderr.close()
    child.wait(timeout=30)
    return found


def time_to_exit(argv):
    started = time.perf_counter()
    subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                   timeout=60)
    return (time.perf_counter() - started) * 1000


if __name__ == "__main__":
    main()
