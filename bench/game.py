#!/usr/bin/env python3
"""Drawing cost of game-like pages: Kesa, the minimal WebKitGTK program of the start-up benchmark
and Chromium without a GPU (`--app --disable-gpu`), on the same demo-site pages, interleaved in
one run. For each program and page: CPU-seconds of the whole process tree over the window
(children included), the X server's CPU-seconds over the same window, frames per second as the
page counts them, CPU-milliseconds per frame (the figure that stays comparable when a busy
machine starves every program of CPU) and page faults per frame, and PSS and private dirty
memory of the process tree at the end of the window. Medians of the runs, with ratios to
Chromium. Needs a display with a window manager; the site takes the build's port, so run it in a
network namespace of its own:

    unshare -n sh -c 'ip link set lo up && tests/support/x-session.sh python3 bench/game.py'

Quicker while exploring: --runs 1 --seconds 5 --pages sprites. Other drawing modes are tried with
--try, e.g. --try 'cpu=minimal --policy=always WEBKIT_SKIA_ENABLE_CPU_RENDERING=1': a label, a
program (kesa, minimal, chromium), then program arguments (--...) and environment (NAME=VALUE).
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
import ssl
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from startup import ROOT, site_of, start_site  # noqa: E402

PAGES = {"sprites": "/bench/sprites", "css": "/bench/css", "orbit": "/bench/orbit"}
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
CHROMIUM = os.environ.get("CHROMIUM", "/usr/bin/chromium")


# ---- /proc ----

def children_map():
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rfind(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(entry))
    return kids


def tree(root):
    kids, out, todo = children_map(), [], [root]
    while todo:
        pid = todo.pop()
        out.append(pid)
        todo.extend(kids.get(pid, []))
    return out


def stat_fields(path):
    with open(path) as f:
        stat = f.read()
    close = stat.rfind(")")
    return stat[stat.find("(") + 1:close], stat[close + 2:].split()


def cpu_of(pid):
    """CPU-seconds of a process and of its reaped children."""
    try:
        _, fields = stat_fields("/proc/%d/stat" % pid)
    except OSError:
        return 0.0
    return sum(int(fields[i]) for i in (11, 12, 13, 14)) / CLOCK_TICKS


def faults_of(pid):
    """Minor page faults of a process: each first touch of a fresh page is one."""
    try:
        _, fields = stat_fields("/proc/%d/stat" % pid)
    except OSError:
        return 0
    return int(fields[7])


def threads_of(pid, process):
    """{(process label, thread name): CPU-seconds} of each thread of a process."""
    out = {}
    try:
        for tid in os.listdir("/proc/%d/task" % pid):
            name, fields = stat_fields("/proc/%d/task/%s/stat" % (pid, tid))
            key = (process, name)
            out[key] = out.get(key, 0.0) + (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
    except OSError:
        pass
    return out


def labels(pids):
    """A name for each process of a tree that tells apart processes of the same name
    ("WebKitWebProces#2" started after "WebKitWebProces#1")."""
    named = {}
    for pid in sorted(pids):
        try:
            name, _ = stat_fields("/proc/%d/stat" % pid)
        except OSError:
            continue
        named.setdefault(name, []).append(pid)
    out = {}
    for name, group in named.items():
        for i, pid in enumerate(group):
            out[pid] = name if len(group) == 1 else "%s#%d" % (name, i + 1)
    return out


def memory_mib(pids):
    """PSS and private dirty memory of the processes. PSS shares the engine's library pages with
    every other process on the machine that maps them, so it moves with what else runs; the pages
    a program has written itself do not."""
    pss = dirty = 0
    for pid in pids:
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith("Private_Dirty:"):
                        dirty += int(line.split()[1])
        except OSError:
            pass
    return pss / 1024, dirty / 1024


def x_server():
    """The Xvfb of this session: a child of one of this process's ancestors."""
    kids = children_map()
    pid = os.getpid()
    while pid > 1:
        for kid in kids.get(pid, []):
            try:
                with open("/proc/%d/comm" % kid) as f:
                    if f.read().strip() == "Xvfb":
                        return kid
            except OSError:
                pass
        _, fields = stat_fields("/proc/%d/stat" % pid)
        pid = int(fields[1])
    return None


# ---- the frame reports ----

class Reports:
    def __init__(self, state):
        self.path = os.path.join(state, "requests.jsonl")
        self.offset = 0
        self.items = []  # (server time, page id, frames, page ms)

    def poll(self):
        try:
            with open(self.path) as f:
                f.seek(self.offset)
                data = f.read()
        except FileNotFoundError:
            return
        end = data.rfind("\n") + 1
        self.offset += len(data[:end].encode("utf-8"))
        for line in data[:end].splitlines():
            entry = json.loads(line)
            url = urllib.parse.urlsplit(entry["path"])
            if url.path != "/bench/fps":
                continue
            q = urllib.parse.parse_qs(url.query)
            self.items.append((entry["time"], q["id"][0], int(q["frames"][0]), int(q["ms"][0])))

    def first_after(self, since):
        self.poll()
        for item in self.items:
            if item[0] >= since and item[2] > 0:
                return item
        return None

    def fps(self, start, end):
        self.poll()
        inside = [i for i in self.items if start <= i[0] <= end]
        if len(inside) < 2:
            return float("nan")
        first = next(i for i in inside if i[1] == inside[-1][1])
        last = inside[-1]
        if last[3] <= first[3]:
            return float("nan")
        return (last[2] - first[2]) * 1000.0 / (last[3] - first[3])


# ---- the programs ----

def command(program, args, build, url, host, data):
    if program == "kesa":
        return [os.path.join(build, "kesa")] + args
    if program == "minimal":
        return [os.path.join(build, "bench/kesa-minimal-webview"), url, host,
                os.path.join(ROOT, ".demo/cert.pem"), "--stay"] + args
    if program == "chromium":
        return [CHROMIUM, "--app=" + url, "--disable-gpu", "--no-sandbox", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--no-default-browser-check", "--password-store=basic", "--ignore-certificate-errors",
                "--window-size=1280,800", "--user-data-dir=" + os.path.join(data, "chromium")] + args
    raise SystemExit("unknown program " + program)


def stop(proc):
    pids = tree(proc.pid)
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        try:
            proc.wait(timeout=10)
            break
        except subprocess.TimeoutExpired:
            continue
    # Leftovers of the tree (reparented helpers) go too.
    deadline = time.monotonic() + 5
    for pid in pids:
        while time.monotonic() < deadline and os.path.exists("/proc/%d" % pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                break
            time.sleep(0.05)


def show_at_root(origin, state, path):
    """Serves the page at the site's "/", where every program starts, the app included."""
    context = ssl.create_default_context(cafile=os.path.join(ROOT, ".demo/cert.pem"))
    with urllib.request.urlopen(origin + path, context=context, timeout=10) as reply:
        body = reply.read()
    with open(os.path.join(state, "ready.json")) as f:
        control = json.load(f)["control_port"]
    request = urllib.request.Request("http://127.0.0.1:%d/__control/file?path=/&type=text/html" % control,
                                     data=body, method="POST")
    urllib.request.urlopen(request, timeout=10).read()


def measure(variant, args, url, host, reports, xvfb):
    label, program, prog_args, env_extra = variant
    data = tempfile.mkdtemp(prefix="kesa-game-")
    env = dict(os.environ, XDG_DATA_HOME=data, XDG_CACHE_HOME=os.path.join(data, "cache"),
               XDG_CONFIG_HOME=os.path.join(data, "config"), **env_extra)
    started = time.time()
    proc = subprocess.Popen(command(program, prog_args, args.build, url, host, data), env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 60
        while reports.first_after(started) is None:
            if time.monotonic() > deadline or proc.poll() is not None:
                raise RuntimeError("%s showed no frames of %s" % (label, url))
            time.sleep(0.1)
        time.sleep(args.warmup)
        pids = tree(proc.pid)
        cpu0, x0 = sum(cpu_of(p) for p in pids), cpu_of(xvfb) if xvfb else 0.0
        faults0 = {p: faults_of(p) for p in pids}
        names = labels(pids)
        threads0 = {p: threads_of(p, names.get(p, "?")) for p in pids}
        t0 = time.time()
        if args.perf:
            out = os.path.join(args.perf, "%s-%s.data" % (label, int(t0)))
            subprocess.run(["perf", "record", "-q", "-g", "-o", out, "-p", ",".join(map(str, pids)), "--",
                            "sleep", str(args.seconds)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        else:
            time.sleep(args.seconds)
        t1 = time.time()
        pids = tree(proc.pid)
        cpu1, x1 = sum(cpu_of(p) for p in pids), cpu_of(xvfb) if xvfb else 0.0
        faults = sum(faults_of(p) - faults0.get(p, 0) for p in pids)
        threads = {}
        names = labels(pids)
        for p in pids:
            before = threads0.get(p, {})
            for key, value in threads_of(p, names.get(p, "?")).items():
                threads[key] = threads.get(key, 0.0) + value - before.get(key, 0.0)
        pss, dirty = memory_mib(pids)
        time.sleep(1.2)  # the report that closes the window
        fps = reports.fps(t0, t1 + 1.2)
    finally:
        stop(proc)
        shutil.rmtree(data, ignore_errors=True)
    scale = 15.0 / args.seconds  # figures are per 15 s whatever the window
    cpu = (cpu1 - cpu0) * scale
    return {"cpu": cpu, "x": (x1 - x0) * scale, "fps": fps, "pss": pss, "dirty": dirty,
            "per_frame": cpu * 1000 / (fps * 15), "faults": faults / (fps * (t1 - t0)),
            "threads": {k: v * scale for k, v in threads.items()}}


def parse_variant(text):
    label, _, rest = text.partition("=")
    words = rest.split()
    if not label or not words:
        raise SystemExit("--try wants LABEL=PROGRAM [ARGS] [NAME=VALUE]: " + text)
    args = [w for w in words[1:] if w.startswith("--")]
    env = dict(w.split("=", 1) for w in words[1:] if not w.startswith("--"))
    return (label, words[0], args, env)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build/bench"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=15.0, help="measuring window")
    parser.add_argument("--warmup", type=float, default=3.0, help="seconds from the first frame report")
    parser.add_argument("--pages", default=",".join(PAGES))
    parser.add_argument("--programs", default="kesa,minimal,chromium")
    parser.add_argument("--try", dest="tries", action="append", default=[], metavar="VARIANT")
    parser.add_argument("--threads", action="store_true", help="CPU per thread, averaged over the runs")
    parser.add_argument("--perf", metavar="DIR", help="record each window with perf into DIR")
    args = parser.parse_args()
    origin, host, port, _ = site_of(args.build)
    variants = [(p, p, [], {}) for p in args.programs.split(",") if p]
    variants += [parse_variant(t) for t in args.tries]
    pages = [p for p in args.pages.split(",") if p]
    xvfb = x_server()
    load_start = os.getloadavg()
    results = {(v[0], p): [] for v in variants for p in pages}
    with tempfile.TemporaryDirectory() as state:
        site = start_site(port, state)
        reports = Reports(state)
        try:
            for run in range(args.runs):
                for page in pages:
                    show_at_root(origin, state, PAGES[page])
                    order = variants if run % 2 == 0 else list(reversed(variants))
                    for variant in order:
                        r = measure(variant, args, origin + "/", host, reports, xvfb)
                        results[(variant[0], page)].append(r)
                        print("run %d %-8s %-12s cpu %5.2f  x %5.2f  fps %5.1f  ms/frame %5.1f  faults/frame %5.0f  "
                              "pss %4.0f  written %4.0f  load %.1f" % (
                            run + 1, page, variant[0], r["cpu"], r["x"], r["fps"], r["per_frame"], r["faults"],
                            r["pss"], r["dirty"],
                            os.getloadavg()[0]),
                            file=sys.stderr, flush=True)
        finally:
            site.stdin.close()
            site.wait(timeout=10)
    load_end = os.getloadavg()

    print("median of %d runs; CPU-s per 15 s of the process tree (and of the X server), fps as the "
          "page counts it, PSS and private dirty MiB" % args.runs)
    print("load average %.2f at the start, %.2f at the end (%d cores)" % (load_start[0], load_end[0],
                                                                         os.cpu_count()))
    base = "chromium" if any(v[0] == "chromium" for v in variants) else None
    for page in pages:
        print("\n%s" % page)
        print("| program | CPU-s | X CPU-s | fps | CPU-ms per frame | page faults per frame | PSS MiB | written MiB | "
              "CPU ÷ chromium | fps ÷ chromium | PSS ÷ chromium |")
        print("|---|---|---|---|---|---|---|---|---|---|---|")
        med = {}
        for v in variants:
            runs = results[(v[0], page)]
            med[v[0]] = {k: statistics.median(r[k] for r in runs)
                         for k in ("cpu", "x", "fps", "pss", "dirty", "per_frame", "faults")}
        for v in variants:
            m = med[v[0]]
            ratios = ["", "", ""]
            if base:
                b = med[base]
                ratios = ["%.2f" % (m["cpu"] / b["cpu"]), "%.2f" % (m["fps"] / b["fps"]),
                          "%.2f" % (m["pss"] / b["pss"])]
            print("| %s | %.1f | %.1f | %.0f | %.1f | %.0f | %.0f | %.0f | %s |" % (
                v[0], m["cpu"], m["x"], m["fps"], m["per_frame"], m["faults"], m["pss"], m["dirty"],
                " | ".join(ratios)))
        if args.threads:
            for v in variants:
                total = {}
                for r in results[(v[0], page)]:
                    for key, value in r["threads"].items():
                        total[key] = total.get(key, 0.0) + value / len(results[(v[0], page)])
                top = sorted(total.items(), key=lambda kv: -kv[1])[:8]
                print("  %s threads: %s" % (v[0], ", ".join("%s/%s %.1f" % (k[0], k[1], s) for k, s in top)))


if __name__ == "__main__":
    main()
