#!/usr/bin/env python3
"""Start-up of Kesa against a minimal GTK + WebKitGTK program that loads the same page, in the
same run: process start to window mapped, and to the first site page loaded. Medians of
several runs, as ratios to the baseline. The baseline keeps its website data on disk as the app
does (both start from empty data and cache folders); the same program keeping no data at all is
shown beside it for reference. Needs a display with a window manager:

    tests/support/x-session.sh python3 bench/startup.py --build build/bench
"""
import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def now_ms():
    return time.time() * 1000


def wait_for(pred, bound_s=30.0, step_s=0.005):
    end = time.monotonic() + bound_s
    while time.monotonic() < end:
        value = pred()
        if value is not None:
            return value
        time.sleep(step_s)
    raise TimeoutError("no answer within %.0f s" % bound_s)


def read_line(proc, prefix):
    for line in proc.stdout:
        if line.startswith(prefix):
            return line.split()[1]
    raise RuntimeError("%s ended without %r" % (proc.args[0], prefix))


def start_site(port, state):
    site = subprocess.Popen(
        [sys.executable, os.path.join(ROOT, "site/server.py"), "--port", str(port),
         "--cert", os.path.join(ROOT, ".demo/cert.pem"), "--key", os.path.join(ROOT, ".demo/key.pem"),
         "--state", state, "--exit-with-stdin"],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    site.stdout.readline()  # the ready line
    return site


def kesa_loaded_ms(log):
    """The timestamp of the first site page the app logged as loaded."""
    try:
        with open(log) as f:
            for line in f:
                m = re.match(r"(\d+)\.(\d{3}) loaded https://", line)
                if m:
                    return int(m.group(1)) * 1000 + int(m.group(2))
    except FileNotFoundError:
        pass
    return None


def run_once(build, which, origin, host, app_id):
    watch = subprocess.Popen([os.path.join(build, "bench/kesa-map-watch")], stdout=subprocess.PIPE, text=True)
    assert watch.stdout.readline().strip() == "watching"
    data = tempfile.mkdtemp(prefix="kesa-startup-")
    env = dict(os.environ, XDG_DATA_HOME=data, XDG_CACHE_HOME=os.path.join(data, "cache"))
    start = now_ms()
    if which == "kesa":
        proc = subprocess.Popen([os.path.join(build, "kesa")], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    else:
        extra = ["--ephemeral"] if which == "ephemeral" else []
        proc = subprocess.Popen([os.path.join(build, "bench/kesa-minimal-webview"), origin + "/", host,
                                 os.path.join(ROOT, ".demo/cert.pem")] + extra,
                                env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    mapped = int(read_line(watch, "mapped")) - start
    if which == "kesa":
        log = os.path.join(data, app_id, "kesa.log")
        loaded = wait_for(lambda: kesa_loaded_ms(log)) - start
        proc.send_signal(signal.SIGTERM)
    else:
        loaded = int(read_line(proc, "loaded")) - start
    proc.wait(timeout=30)
    watch.wait(timeout=5)
    shutil.rmtree(data, ignore_errors=True)
    return mapped, loaded


def site_of(build):
    """The build's site origin, its host and port, and its configuration, as kesa-probe says."""
    config = json.loads(subprocess.run([os.path.join(build, "kesa-probe"), "config"], input="{}\n",
                                       capture_output=True, text=True, check=True).stdout)
    origin = config["site_origin"]
    host = re.match(r"https://([^:/]+)", origin).group(1)
    port = int(origin.rsplit(":", 1)[1]) if origin.count(":") == 2 else 443
    return origin, host, port, config


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build/bench"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    origin, host, port, config = site_of(args.build)
    with tempfile.TemporaryDirectory() as state:
        site = start_site(port, state)
        try:
            results = {"baseline": [], "ephemeral": [], "kesa": []}
            run_once(args.build, "baseline", origin, host, config["app_id"])  # warms the system's caches
            for i in range(args.runs):
                order = list(results) if i % 2 == 0 else list(reversed(results))
                for which in order:
                    results[which].append(run_once(args.build, which, origin, host, config["app_id"]))
        finally:
            site.stdin.close()
            site.wait(timeout=10)
    print("median of %d runs, ms from process start" % args.runs)
    print("%-10s %12s %12s" % ("", "mapped", "site loaded"))
    medians = {}
    for which, runs in results.items():
        medians[which] = (statistics.median(r[0] for r in runs), statistics.median(r[1] for r in runs))
        print("%-10s %12.0f %12.0f" % (which, *medians[which]))
    for which in ("baseline", "ephemeral"):
        print("%-10s %11.2fx %11.2fx" % ("kesa/" + which[:4], medians["kesa"][0] / medians[which][0],
                                          medians["kesa"][1] / medians[which][1]))


if __name__ == "__main__":
    main()
