#!/usr/bin/python3
"""Resident memory over a long session: the real program, in the end-to-end
suite's private X session and sound server, opens file after file through
its dialog, plays each for a moment and stops it, and its resident set
(VmRSS) is read every so many opens.

    bench/open_memory.py BUILD_DIR [--opens N] [--every K] [--clear-every C]

The files take turns: an MP3, a FLAC, an Ogg Vorbis, an M4A and a MIDI
file, so that every decoder and the synthesizer are loaded within the first
opens; what the resident set does after that is what a week of listening
would do to it. Prints a row per reading and the growth from the first
reading after every decoder was loaded to the last.

Each Play adds a row to the playlist box (the user's record of what was
played: it is meant to grow); --clear-every C presses 清空播放列表按钮 after
every C opens, which tells what the opens leave apart from the rows.
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
readings = []


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def session(fixtures, opens, every, clear_every):
    def open_memory(suite):
        files = [suite.mp3, suite.midi] + [fixtures.make_format_tone(suite.media_dir, kind)
                                           for kind in fixtures.FORMAT_TONES]
        p = suite.launch()
        for i in range(1, opens + 1):
            p.open_file(files[i % len(files)], filter_description="所有文件")
            p.click_unit("播放按钮")
            time.sleep(0.2)
            p.click_unit("停止按钮")
            if clear_every and i % clear_every == 0:
                p.click_unit("清空播放列表按钮")
            if i % every == 0 or i == len(files):
                readings.append((i, rss_kib(p.proc.pid)))
                print("  after %5d opens: %7.1f MiB" % (i, readings[-1][1] / 1024), flush=True)
    return open_memory


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build_dir")
    ap.add_argument("--opens", type=int, default=1000)
    ap.add_argument("--every", type=int, default=100)
    ap.add_argument("--clear-every", type=int, default=0, metavar="C",
                    help="press 清空播放列表按钮 after every C opens (0: never, the rows kept)")
    args = ap.parse_args()
    build = os.path.abspath(args.build_dir)
    # The suite reads the form's layout from the build's dump tool as it loads.
    os.environ["VELQUORA_FORM_DUMP"] = os.path.join(build, "bin", "velquora_form_dump")
    import fixtures
    import run_e2e
    run_e2e.scenario(platforms=("linux",), timed=False)(session(fixtures, args.opens, args.every, args.clear_every))
    sys.argv = [sys.argv[0], "--program", os.path.join(build, "bin", "velquora"), "--artifacts",
                os.path.join(build, "bench-open-memory"), "--only", "open_memory"]
    status = run_e2e.main()
    if len(readings) >= 2:
        first, last = readings[0], readings[-1]
        print("| opens | resident after every decoder loaded | after %d opens | growth |" % last[0])
        print("|---|---|---|---|")
        print("| %d | %.1f MiB | %.1f MiB | %+.2f MiB |" % (last[0], first[1] / 1024, last[1] / 1024,
                                                       (last[1] - first[1]) / 1024))
    return status


if __name__ == "__main__":
    sys.exit(main())
