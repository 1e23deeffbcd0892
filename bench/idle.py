#!/usr/bin/env python3
"""Idle cost: Kesa and the minimal WebKitGTK program of the start-up benchmark on the site's home
page, started in turn, each left alone a settling while after the page has loaded, then the CPU
time of its whole process tree over a quiet window. An idle app should cost next to nothing
beyond the engine itself: the figure to read is Kesa's CPU-ms per second minus the minimal
program's, from the same run. A benchmark, not a test. Needs a display with a window manager;
the site takes the build's port, so run it in a network namespace of its own:

    unshare -n sh -c 'ip link set lo up && tests/support/x-session.sh python3 bench/idle.py'

Quicker while exploring: --runs 2 --seconds 5.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from game import command, cpu_of, stop, tree  # noqa: E402
from startup import ROOT, kesa_loaded_ms, site_of, start_site, wait_for  # noqa: E402


def tree_cpu(root):
    return sum(cpu_of(pid) for pid in tree(root))


def idle_once(program, build, origin, host, app_id, settle, seconds, kesa=None):
    """CPU-ms per second of the program's process tree, `settle` s after its page loaded."""
    data = tempfile.mkdtemp(prefix="kesa-idle-")
    env = dict(os.environ, XDG_DATA_HOME=data, XDG_CACHE_HOME=os.path.join(data, "cache"),
               XDG_CONFIG_HOME=os.path.join(data, "config"))
    argv = command(program, [], build, origin + "/", host, data)
    if program == "kesa" and kesa:
        argv[0] = kesa
    proc = subprocess.Popen(argv, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        if program == "kesa":
            log = os.path.join(data, app_id, "kesa.log")
            wait_for(lambda: kesa_loaded_ms(log), bound_s=60, step_s=0.1)
        else:
            for line in proc.stdout:
                if line.startswith("loaded "):
                    break
        time.sleep(settle)
        before, start = tree_cpu(proc.pid), time.monotonic()
        time.sleep(seconds)
        after, end = tree_cpu(proc.pid), time.monotonic()
        return (after - before) * 1000 / (end - start)
    finally:
        stop(proc)
        subprocess.run(["rm", "-rf", data], check=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build/bench"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=5.0, help="seconds left alone after the load")
    parser.add_argument("--seconds", type=float, default=10.0, help="the measured window")
    parser.add_argument("--kesa", help="another kesa program to measure in place of the build's (an older one, say)")
    args = parser.parse_args()
    origin, host, port, config = site_of(args.build)
    results = {"minimal": [], "kesa": []}
    with tempfile.TemporaryDirectory() as state:
        site = start_site(port, state)
        try:
            for i in range(args.runs):
                # Alternated, so a machine that grows busier mid-run weighs on both alike.
                for program in (list(results) if i % 2 == 0 else list(reversed(results))):
                    cost = idle_once(program, args.build, origin, host, config["app_id"], args.settle, args.seconds,
                                     args.kesa)
                    results[program].append(cost)
                    print("run %d  %-8s %6.2f CPU-ms/s" % (i + 1, program, cost), flush=True)
        finally:
            site.stdin.close()
            site.wait(timeout=10)
    median = {program: statistics.median(costs) for program, costs in results.items()}
    print("median of %d runs, %.0f s each, %.0f s after the load" % (args.runs, args.seconds, args.settle))
    for program, cost in median.items():
        print("%-8s %6.2f CPU-ms/s" % (program, cost))
    print("kesa - minimal %6.2f CPU-ms/s" % (median["kesa"] - median["minimal"]))


if __name__ == "__main__":
    main()
