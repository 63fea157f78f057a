#!/usr/bin/env python3
"""Peak memory of korvel-shell's boot when the version check is answered with 100 MiB.

A loopback HTTP server of this script answers the version check (POST /api/userRole/getVersion)
in one of these ways:
  refusal     {"code":500,...}, a few bytes: the baseline, a boot that stops at the check
  declared    a body of 100 MiB with its Content-Length
  undeclared  a body of 100 MiB without a length, ending when the connection closes
and korvel-shell boots against it with --yes, so that the refused or failed check ends the run.
Each figure is the peak resident set of the shell's process (its rusage after it ended), the
median of the rounds; the baseline is the refusal boot's, measured in the same run. The goal is
that a 100 MiB reply keeps the boot under 64 MiB.
"""
import base64
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROUNDS = int(os.environ.get("KORVEL_WEBREPLY_ROUNDS", "5"))
REPLY_BYTES = 100 * 1024 * 1024
PIECE = b" " * 65536
BASELINE_OF = ("korvel-shell --yes with the same settings against a short refusal of the version check, "
               "own process, same run, peak resident set")


class VersionServer(BaseHTTPRequestHandler):
    mode = "refusal"

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if VersionServer.mode == "refusal":
            body = b'{"code":500,"message":"refused"}'
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        if VersionServer.mode == "declared":
            self.send_header("Content-Length", str(REPLY_BYTES))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        try:
            self.wfile.write(b'{"code":200,"data":1,"message":"')
            for _ in range(REPLY_BYTES // len(PIECE)):
                self.wfile.write(PIECE)
        except OSError:
            pass  # the client stopped reading: what is measured

    def log_message(self, *args):
        pass


def main():
    build = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="korvel-webreply-bench.")
    server = ThreadingHTTPServer(("127.0.0.1", 0), VersionServer)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        shell = shell_command(build, work, server.server_address[1])
        peaks = {mode: [] for mode in ("refusal", "declared", "undeclared")}
        for _ in range(ROUNDS):
            for mode in peaks:
                VersionServer.mode = mode
                peaks[mode].append(peak_mib(shell, mode))
        baseline = statistics.median(peaks["refusal"])
        for mode in ("declared", "undeclared"):
            value = statistics.median(peaks[mode])
            print(json.dumps({"name": "boot_peak_memory_with_100MiB_version_reply_%s" % mode, "value": round(value, 1),
                              "unit": "MiB", "baseline": round(baseline, 1), "ratio": round(value / baseline, 3),
                              "baseline_of": BASELINE_OF}), flush=True)
    finally:
        server.shutdown()
        shutil.rmtree(work, ignore_errors=True)


def shell_command(build, work, port):
    settings = {
        "aes.key": base64.b64encode(os.urandom(32)).decode(), "aes.iv": base64.b64encode(os.urandom(16)).decode(),
        "content.publisher_key": base64.b64encode(os.urandom(32)).decode(),
        "shell.frame_rate": 0,
        "shell.scene_fields": {
            "ClientManager": {"ipType": 1, "scheme": "ws", "ip": "127.0.0.1", "port": 1, "httpPort": port},
            "LoadDll": {"PlayMode": 1}}}
    with open(os.open(os.path.join(work, "shell.json"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as out:
        json.dump(settings, out)
    device = os.path.join(work, "device.json")
    with open(device, "w") as out:
        json.dump({"versionCode": 1, "internetReachable": True, "dataPath": os.path.join(work, "data")}, out)
    return [os.path.join(build, "bin", "korvel-shell"), "--settings", os.path.join(work, "shell.json"),
            "--device", device, "--yes", "--time-limit", "120"]


def peak_mib(argv, mode):
    """The peak resident set of one boot in MiB; the boot must end by itself with status 4."""
    child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    errors = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 4:
        raise SystemExit("webreply benchmark: the %s boot ended with %d, not 4:\n%s"
                         % (mode, child.returncode, errors.decode(errors="replace")))
    return usage.ru_maxrss / 1024.0


if __name__ == "__main__":
    main()
