"""Start-up A/B: several builds of a window program, launched in turn in the
benchmark's private desktop, to judge a start-up change before a full run.

    ab_startup.py XPROBE RUNS PROGRAM...

Prints per program: exec → first map (ms) and VmRSS / RssAnon / RssFile 3 s
after exec, as median (min–max) over RUNS runs after one warm-up. With
AB_MAP_ONLY=1 each program is ended 0.3 s after its map and no memory is
read: many quick runs, for small start-up differences on a noisy machine.
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wholeprog import Launched, bench_rig, status  # noqa: E402


def main():
    xprobe, runs, programs = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    samples = {p: [] for p in programs}
    map_only = os.environ.get("AB_MAP_ONLY") == "1"
    rig = bench_rig("/dev/null")
    try:
        for i in range(runs + 1):
            for p in programs:
                launched = Launched(rig, xprobe, [p])
                if map_only:
                    time.sleep(0.3)
                    launched.close()
                    if i:
                        samples[p].append((launched.map_ms, 0, 0, 0))
                    continue
                time.sleep(max(0.0, launched.started + 3.0 - time.monotonic()))
                s = (launched.map_ms, status(launched.pid, "VmRSS"), status(launched.pid, "RssAnon"),
                     status(launched.pid, "RssFile"))
                launched.close()
                if i:
                    samples[p].append(s)
    finally:
        rig.close()
    for p, ss in samples.items():
        cols = list(zip(*ss))
        print(p)
        for name, c, scale in zip(("map ms", "RSS MiB", "anon MiB", "file MiB"), cols, (1, 1024, 1024, 1024)):
            c = [x / scale for x in c]
            print("  %-9s %7.2f (%.2f–%.2f)" % (name, statistics.median(c), min(c), max(c)))


if __name__ == "__main__":
    main()
