"""Where the player's resident memory goes: idle, after a file was opened
through the dialog, and playing it, summed by mapping from /proc/PID/smaps.

    rss_split.py --velquora BIN --xprobe BIN [--form-dump TOOL] [--file MP3] [--top N]

Prints VmRSS at each step, the anonymous and file-backed totals, and the
mappings that grew most, in KiB. The desktop, the sound server and the file
(a 60 s MP3 unless --file) are the end-to-end suite's, as in wholeprog.py.
"""

import argparse
import collections
import os
import sys
import tempfile
import time

sys.dont_write_bytecode = True     # leave no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fixtures  # noqa: E402
import wholeprog  # noqa: E402

SETTLE = 3.0     # seconds after each step before reading


def by_mapping(pid):
    """{mapping name: resident KiB}, and the {Anonymous, file-backed} totals."""
    rss = collections.Counter()
    kinds = collections.Counter()
    name = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            words = line.split()
            if "-" in words[0] and not words[0].endswith(":"):
                name = words[5] if len(words) > 5 else "[anonymous]"
            elif words[0] == "Rss:":
                rss[name] += int(words[1])
            elif words[0] == "Anonymous:":
                kinds["anonymous"] += int(words[1])
    kinds["file-backed and shared"] = sum(rss.values()) - kinds["anonymous"]
    return rss, kinds


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--velquora", required=True)
    ap.add_argument("--xprobe", required=True)
    ap.add_argument("--form-dump")
    ap.add_argument("--file")
    ap.add_argument("--top", type=int, default=25)
    a = ap.parse_args()
    if a.form_dump:
        os.environ["VELQUORA_FORM_DUMP"] = os.path.abspath(a.form_dump)
    elif "VELQUORA_FORM_DUMP" not in os.environ:
        os.environ["VELQUORA_FORM_DUMP"] = os.path.join(os.path.dirname(os.path.abspath(a.velquora)),
                                                        "velquora_form_dump")
    with tempfile.TemporaryDirectory(prefix="velquora-rss-") as scratch:
        song = a.file or fixtures.make_song_mp3(scratch, 60)
        rig = wholeprog.bench_rig(os.path.join(scratch, "rig.log"))
        try:
            p = wholeprog.Player(rig, a.xprobe, [os.path.abspath(a.velquora)])
            try:
                steps = []
                time.sleep(SETTLE)
                steps.append(("idle",) + by_mapping(p.pid) + (wholeprog.status(p.pid, "VmRSS"),))
                p.open_file(song)
                time.sleep(SETTLE)
                steps.append(("opened",) + by_mapping(p.pid) + (wholeprog.status(p.pid, "VmRSS"),))
                p.click("播放按钮")
                time.sleep(SETTLE + 2)
                steps.append(("playing",) + by_mapping(p.pid) + (wholeprog.status(p.pid, "VmRSS"),))
            finally:
                p.close()
        finally:
            rig.close()
    print("VmRSS: " + ", ".join("%s %.1f MiB" % (s[0], s[3] / 1024) for s in steps))
    for kind in ("anonymous", "file-backed and shared"):
        print("%s: %s" % (kind, ", ".join("%s %.1f MiB" % (s[0], s[2][kind] / 1024) for s in steps)))
    idle, opened, playing = (s[1] for s in steps)
    names = set(idle) | set(opened) | set(playing)
    print("\n%8s %8s %8s %8s %8s  mapping (KiB)" % ("idle", "opened", "playing", "+opened", "+playing"))
    for name in sorted(names, key=lambda n: -(playing[n] - idle[n]))[:a.top]:
        print("%8d %8d %8d %+8d %+8d  %s" % (idle[name], opened[name], playing[name], opened[name] - idle[name],
                                            playing[name] - opened[name], name))


if __name__ == "__main__":
    main()
