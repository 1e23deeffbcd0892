#!/usr/bin/env python3
"""The installer download against curl piped through sha256sum.

Both fetch the same 25 MiB installer from the demo site on loopback in the same run, round
after round; the figures are medians, given as ratios: the app's throughput over the
pipeline's (goal: at least 0.9), and how much the app's peak resident memory grows during
the download (goal: under 4 MiB).

    python3 bench/download.py [--build build/bench] [--rounds 7]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIZE = 25 * 1024 * 1024


def control(port, name, body):
    req = urllib.request.Request("http://127.0.0.1:%d/__control/%s" % (port, name),
                                 data=json.dumps(body).encode(), method="POST")
    with urllib.request.build_opener(urllib.request.ProxyHandler({})).open(req, timeout=60) as r:
        return json.load(r)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    p.add_argument("--rounds", type=int, default=7)
    args = p.parse_args()
    probe = os.path.join(args.build, "kesa-probe")
    if not os.path.exists(os.path.join(args.build, "build.ninja")):
        subprocess.run(["cmake", "--preset", "bench"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", args.build, "--target", "kesa-probe"], check=True, stdout=subprocess.DEVNULL)
    cert = os.path.join(ROOT, ".demo", "cert.pem")

    with tempfile.TemporaryDirectory() as state:
        site = subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "site", "server.py"), "--port", "0", "--cert", cert,
             "--key", os.path.join(ROOT, ".demo", "key.pem"), "--state", state, "--exit-with-stdin"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            ports = json.loads(site.stdout.readline())
            release = control(ports["control_port"], "release", {"size": SIZE, "seed": 3})
            url = release["list"]["url"]
            origin = url[:url.index("/", len("https://"))]
            expected = release["list"]["sha256"]
            ours, whole, pipeline, growth = [], [], [], []
            for _ in range(args.rounds):
                lines = [{"op": "get", "origin": origin, "path": release["list_path"]},
                         {"op": "download", "origin": origin, "url": url, "ceiling": SIZE, "file": "/dev/null"}]
                start = time.monotonic()
                out = subprocess.run([probe, "net"], input="\n".join(json.dumps(l) for l in lines) + "\n",
                                     capture_output=True, text=True, check=True).stdout.splitlines()
                whole.append(time.monotonic() - start)
                got = json.loads(out[1])
                if got.get("sha256") != expected or got.get("bytes") != SIZE:
                    sys.exit("the app's download went wrong: %s" % got)
                ours.append(got["seconds"])
                growth.append(got["hwm_kib_after"] - got["rss_kib_before"])

                start = time.monotonic()
                digest = subprocess.run("curl -s --noproxy '*' --cacert '%s' '%s' | sha256sum" % (cert, url),
                                        shell=True, capture_output=True, text=True, check=True).stdout[:64]
                pipeline.append(time.monotonic() - start)
                if digest != expected:
                    sys.exit("the curl pipeline's download went wrong")
        finally:
            site.stdin.close()
            site.wait(timeout=10)

    mib = SIZE / (1024 * 1024)
    t_ours, t_whole, t_pipe = statistics.median(ours), statistics.median(whole), statistics.median(pipeline)
    grown = statistics.median(growth)
    print("download 25 MiB + SHA-256, medians of %d rounds" % args.rounds)
    print("  app, the download:   %.3f s  (%.0f MiB/s)" % (t_ours, mib / t_ours))
    print("  app, whole process:  %.3f s  (start, one JSON GET, the download)" % t_whole)
    print("  curl | sha256sum:    %.3f s  (%.0f MiB/s)" % (t_pipe, mib / t_pipe))
    print("  throughput ratio:    %.2f x  (goal >= 0.90); whole process: %.2f x" % (t_pipe / t_ours, t_pipe / t_whole))
    print("  peak RSS growth:     %d KiB = %.2f of 4 MiB  (goal < 1.00)" % (grown, grown / 4096))


if __name__ == "__main__":
    main()
