#!/usr/bin/env python3
"""How soon a click is heard: Play, Pause, resume and Stop, measured at the
sound server's sink by the end-to-end suite's own scenarios, run many times
over, against the player's targets.

    bench/latency.py --program BUILD/bin/velquora [--runs N]
    bench/latency.py --windows BUILD/windows-x86_64 [--runs N]    (under wine64)
    bench/latency.py ... --formats    the first FLAC and the first M4A instead
                                      (under Wine the first APE too)


The suite reads the window's layout through the build's velquora_form_dump
(BUILD/bin, beside the Linux program).

Each run is the suite's open_then_play and pause_resume_stop (a fresh player
each time, in the suite's private X server and PulseAudio null sink); with
--formats its flac_plays and m4a_aac_plays (and under Wine
ape_plays_without_codecs), whose Play is the first file of that format the
fresh player plays (through the FFmpeg decoder module, on both platforms:
its first use in the process), and whose resume and Pause/Stop figures are
the formats' own. The
figures are the suite's: from the moment the button release is handed to
xdotool to the first 2 ms window above -40 dBFS (sound) or past the last one above -70 dBFS
(silence) in the sink's recording. Prints a Markdown table: median, 90th
percentile and worst, and the share of runs within the target; also how often
the output ran dry (digital silence cut in and out, the machine's, not the
program's) and the processor time the hypervisor took meanwhile (steal).
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SUITE = os.path.join(HERE, "..", "tests", "e2e", "run_e2e.py")

# figure -> target in ms
TARGETS = {
    "play latency (ms)": ("Play → sound", 100.0),
    "resume latency (ms)": ("Pause (resume) → sound", 100.0),
    "pause after stop latency (ms)": ("Pause after Stop → sound", 100.0),
    "pause to silence (ms)": ("Pause → silence", 50.0),
    "stop to silence (ms)": ("Stop → silence", 50.0),
}


def steal_ticks():
    with open("/proc/stat") as f:
        fields = f.readline().split()
    return int(fields[8]) if len(fields) > 8 else 0, sum(int(v) for v in fields[1:])


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(q * (len(ordered) - 1))))]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    which = ap.add_mutually_exclusive_group(required=True)
    which.add_argument("--program")
    which.add_argument("--windows", metavar="BUILD_DIR")
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--formats", action="store_true", help="the first FLAC and M4A files instead of the MP3")
    args = ap.parse_args()
    scenarios = ["open_then_play", "pause_resume_stop"]
    targets = dict(TARGETS)
    if args.formats:
        # The first file of a format loads its decoder: the FFmpeg module, on
        # both platforms (under Wine, the APE with the host's codecs hidden).
        scenarios = ["flac_plays", "m4a_aac_plays"] + (["ape_plays_without_codecs"] if args.windows else [])
        first = 100.0
        targets = {}
        for name, kind in (("flac_plays", "FLAC"), ("m4a_aac_plays", "M4A"), ("ape_plays_without_codecs", "APE")):
            if name not in scenarios:
                continue
            targets[(name, "play latency (ms)")] = ("Play → sound, first %s" % kind, first)
            for key, (label, limit) in TARGETS.items():
                if key != "play latency (ms)":
                    targets[(name, key)] = ("%s, %s" % (label, kind), limit)

    work = tempfile.mkdtemp(prefix="velquora-latency-")
    measurements = os.path.join(work, "measurements.jsonl")
    target = ["--program", args.program] if args.program else ["--windows", args.windows]
    steal0, total0 = steal_ticks()
    started = time.monotonic()
    status = subprocess.run(["/usr/bin/python3", SUITE, *target, "--artifacts", os.path.join(work, "artifacts"),
                             "--only", *scenarios, "--repeat", str(args.runs),
                             "--measurements", measurements], stdout=subprocess.DEVNULL).returncode
    steal1, total1 = steal_ticks()
    elapsed = time.monotonic() - started

    figures = {key: [] for key in targets}
    dry = attempts = failed = 0
    with open(measurements, encoding="utf-8") as f:
        for line in f:
            m = json.loads(line)
            key = (m["scenario"], m["what"]) if args.formats else m["what"]
            if key in figures and isinstance(m["value"], (int, float)):
                figures[key].append(float(m["value"]))
            elif m["what"] == "output ran dry (times)":
                dry += m["value"]
                attempts += 1
            elif m["what"] == "outcome" and m["value"] != "ok":
                failed += 1

    print("| figure | runs | median ms | 90th pct ms | worst ms | target ms | within target |")
    print("|---|---|---|---|---|---|---|")
    for key, (label, limit) in targets.items():
        values = figures[key]
        if not values:
            continue
        within = sum(v <= limit for v in values)
        print("| %s | %d | %.0f | %.0f | %.0f | %.0f | %d of %d |" % (
            label, len(values), statistics.median(values), percentile(values, 0.9), max(values), limit,
            within, len(values)))
    share = 100.0 * (steal1 - steal0) / max(1, total1 - total0)
    print()
    print("%d attempts (%d failed), the output ran dry %d times; steal %.1f %% of processor time; %.0f s"
          % (attempts, failed, dry, share, elapsed))
    return 0 if status == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
