#!/usr/bin/env python3
"""The boot benchmark of korvel-shell on loopback.

For each package (the sample content package, and the same with 5,000 more small files) it
publishes the package, starts korvel-devserver, warms a device cache with one full boot (the
download), then measures in alternation, both from process start to a log line on stderr:
  boot      to the line "GameEntry: first frame" (nothing to download)
  baseline  `korvel-shell --load-only` to the line "korvel-shell: start scene's first frame"
            (the start scene loads and runs one frame, then the app quits)
both with the frame rate uncapped and the process stopped once its line is seen. Prints one JSON
line per figure; the goal is that the boot adds less than 50 ms to the baseline with 5,000 files.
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
BOOT_MARK = b"GameEntry: first frame"
BASELINE_MARK = b"korvel-shell: start scene's first frame"
BASELINE_OF = ("korvel-shell --load-only with the same settings and device folder, own process, same run, "
               "process start to its first-frame log line")
FILLER_FILES = 5000
FILLER_BYTES = 1024


def main():
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="korvel-boot-bench.")
    try:
        sample = os.path.join(build, "examples", "game", "package-source")
        bench_case(build, work, "sample", sample, "")
        filled = os.path.join(work, "filled-source")
        shutil.copytree(sample, filled)
        for i in range(FILLER_FILES):
            folder = os.path.join(filled, "Filler", "d%02d" % (i // 500))
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "f%04d.bin" % i), "wb") as out:
                out.write(os.urandom(FILLER_BYTES))
        bench_case(build, work, "%d_files" % FILLER_FILES, filled, "_%d_files" % FILLER_FILES)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def bench_case(build, work, label, source, suffix):
    binary = os.path.join(build, "bin")
    work = os.path.join(work, label)
    os.makedirs(work)
    devserver = None
    try:
        keys = os.path.join(work, "keys")
        os.makedirs(keys, mode=0o700)
        run([os.path.join(binary, "korvel-pack"), "keygen", "--private-key", os.path.join(keys, "p.pem"),
             "--public-key", os.path.join(keys, "p.pub")])
        run([os.path.join(binary, "korvel-pack"), "build", "--source", source, "--output", os.path.join(work, "cdn"),
             "--key", os.path.join(keys, "p.pem"), "--version", "bench"])
        files = sum(len(names) for _, _, names in os.walk(source))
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
                 "--device", device, "--fps", "0", "--time-limit", "120"]

        if time_to_mark(shell + ["--yes"], BOOT_MARK) is None:  # warm the cache: the one download
            raise SystemExit("boot benchmark: the warm-up boot never reached the game entry")
        boots, baselines = [], []
        for _ in range(ROUNDS):
            baseline = time_to_mark(shell + ["--load-only"], BASELINE_MARK)
            if baseline is None:
                raise SystemExit("boot benchmark: the start scene never logged its first frame")
            baselines.append(baseline)
            boot = time_to_mark(shell, BOOT_MARK)
            if boot is None:
                raise SystemExit("boot benchmark: a boot never reached the game entry")
            boots.append(boot)
        for name, pick in (("p50", statistics.median), ("p99", max)):
            value, baseline = pick(boots), pick(baselines)
            figure("boot_to_game_entry_first_frame%s_%s" % (suffix, name), value, baseline)
        added = statistics.median(boots) - statistics.median(baselines)
        figure("boot_added_over_start_scene%s_p50" % suffix, added, statistics.median(baselines))
        print("%s package (%d files): the boot adds %.1f ms over the start scene (median of %d rounds)"
              % (label, files, added, ROUNDS), file=sys.stderr)
    finally:
        if devserver is not None:
            devserver.send_signal(signal.SIGTERM)
            devserver.wait(timeout=10)


def figure(name, value, baseline):
    print(json.dumps({"name": name, "value": round(value, 2), "unit": "ms", "baseline": round(baseline, 2),
                      "ratio": round(value / baseline, 3), "baseline_of": BASELINE_OF}), flush=True)


def run(argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)


def write_private(path, text):
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as out:
        out.write(text)


def time_to_mark(argv, mark):
    """Milliseconds from process start to the line holding `mark`, or None; the shell is then stopped."""
    started = time.perf_counter()
    child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    found = None
    for line in child.stderr:
        if mark in line:
            found = (time.perf_counter() - started) * 1000
            break
    child.send_signal(signal.SIGTERM)
    child.stderr.close()
    child.wait(timeout=30)
    return found


if __name__ == "__main__":
    main()
