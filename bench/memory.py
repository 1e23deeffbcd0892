#!/usr/bin/env python3
"""Memory over a long game session: Kesa and the minimal WebKitGTK program of the start-up
benchmark side by side on the same demo-site game page, each process's RSS (and the tree's PSS)
printed every minute for 20 minutes, so a leak shows as a line that keeps rising where the
minimal program's stays flat. A benchmark, not a test. Needs a display with a window manager; the
site takes the build's port, so run it in a network namespace of its own:

    unshare -n sh -c 'ip link set lo up && tests/support/x-session.sh python3 bench/memory.py'

Quicker while exploring: --minutes 2 --every 10.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from game import PAGES, command, labels, memory_mib, show_at_root, stop, tree  # noqa: E402
from startup import ROOT, site_of, start_site  # noqa: E402


def rss_mib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(ROOT, "build/bench"))
    parser.add_argument("--page", default="orbit", choices=sorted(PAGES))
    parser.add_argument("--minutes", type=float, default=20.0)
    parser.add_argument("--every", type=float, default=60.0, help="seconds between samples")
    args = parser.parse_args()
    origin, host, port, _ = site_of(args.build)
    with tempfile.TemporaryDirectory() as state:
        site = start_site(port, state)
        procs = {}
        try:
            show_at_root(origin, state, PAGES[args.page])
            for program in ("kesa", "minimal"):
                data = tempfile.mkdtemp(prefix="kesa-memory-")
                env = dict(os.environ, XDG_DATA_HOME=data, XDG_CACHE_HOME=os.path.join(data, "cache"),
                           XDG_CONFIG_HOME=os.path.join(data, "config"))
                procs[program] = subprocess.Popen(command(program, [], args.build, origin + "/", host, data), env=env,
                                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            started = time.monotonic()
            while True:
                minute = (time.monotonic() - started) / 60
                for program, proc in procs.items():
                    pids = tree(proc.pid)
                    named = labels(pids)
                    pss, _ = memory_mib(pids)
                    each = "  ".join("%s %.0f" % (named[p], rss_mib(p)) for p in sorted(named))
                    print("%5.1f min  %-8s PSS %5.0f MiB  RSS MiB: %s" % (minute, program, pss, each), flush=True)
                if minute >= args.minutes:
                    break
                time.sleep(args.every)
        finally:
            for proc in procs.values():
                stop(proc)
            site.stdin.close()
            site.wait(timeout=10)


if __name__ == "__main__":
    main()
