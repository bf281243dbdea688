"""Puts the whole-program section into bench/RESULTS.md between its markers,
keeping every other section of the file as it is.

    results.py RESULTS.md SECTION.md NOTES.md
"""

import os
import sys

BEGIN, END = "<!-- whole-program -->", "<!-- /whole-program -->"

HEADER = """## Whole program (bench/run)

The built player as one process, side by side with references measured in the
same run: a bare Qt 6 window (bench/bare_qt), `mpg123 -o pulse`, and
`fluidsynth -a pulseaudio` with the same SoundFont. Xvfb + openbox, a private
session bus, a private PulseAudio null sink with a silent keeper stream
(`pacat --latency-msec=10 /dev/zero`) recorded by `parec --latency-msec=5`.
The references run as the command line gives them: `mpg123 -q -o pulse FILE`,
`fluidsynth -q -n -i -a pulseaudio -r 44100 FONT FILE` (its default buffers).
Each cell: median (min–max); the ratio is of the medians; runs alternate the
player and its reference. How each figure is taken:

- start-up: `bench/xprobe launch` forks and execs the program and watches the
  X server (SubstructureNotify on the root window, StructureNotify on each new
  top-level window); the figure is CLOCK_MONOTONIC from just before fork() to
  the MapNotify of the first top-level window whose `_NET_WM_PID` is the
  child (µs resolution, openbox reparenting included).
- RSS: VmRSS from /proc/PID/status (3 s after exec; or at the end of the
  playing window). Shared objects: the distinct files named *.so or *.so.N
  in /proc/PID/maps at the same moment. Start-up and idle RSS are compared
  with the bare window that shows the Chinese texts (bare_qt_text);
  `--compare NAME=BIN` measures another build of the player beside them.
- CPU: utime+stime from /proc/PID/stat over 10 s of playing (from 2 s after
  the click on 播放按钮), in % of one core. Paused/stopped: 8 s from 2 s after
  the click, summed from /proc/PID/task/*/schedstat (ns) because one 10 ms tick
  of /proc/PID/stat is already 0.125 % of such a window.
- latencies: `bench/xprobe click` (XTEST) stamps the click just before the
  press is sent (press and release go together, as a quick click); the
  recorder (the end-to-end suite's, tests/e2e/rig.py) stamps every read on
  arrival and fixes the sink's clock from the reads within 2 s of each
  moment, so frame times are known to within parec's 5 ms however far the
  sink's clock drifts over the run; sound = a sample above −60 dBFS.
- under load: from 2 s after the click on 播放按钮, 60 s of a 70 s song
  while `stress-ng --cpu 2` runs at normal priority; the player's stderr is
  kept to count the engine's reports of running ahead of decoding.
- dropouts: the fixtures never fall silent (rendered offline they have no
  silent run over 0.1 ms), so a silent run ≥ 1 ms while playing is an underrun.
- UI stall: the developer build `-DVELQUORA_HEARTBEAT=ON` runs a 1 ms timer on
  the UI thread and appends every gap over 3 ms to `$VELQUORA_HEARTBEAT_FILE`,
  with the UI thread's own CPU time and run-queue wait during the gap; the
  figure is the longest gap from the Enter that accepts the file dialog to
  2 s after the click on 播放按钮. The shipped build compiles none of it.
- `bench/run --merge --only SCENARIO,...` re-measures some rows and keeps the
  others; the run line under the notes says when each was measured.
"""


def main():
    results, section, notes = sys.argv[1:4]
    with open(section) as f:
        body = f.read().strip()
    extra = ""
    if os.path.exists(notes):
        with open(notes) as f:
            extra = "\n\n" + f.read().strip()
    block = "%s\n%s\n%s%s\n%s" % (BEGIN, HEADER, body, extra, END)
    text = ""
    if os.path.exists(results):
        with open(results) as f:
            text = f.read()
    if BEGIN in text and END in text:
        before = text[:text.index(BEGIN)]
        after = text[text.index(END) + len(END):]
        text = before + block + after
    else:
        if not text:
            text = "# Benchmark results\n"
        text = text.rstrip("\n") + "\n\n" + block + "\n"
    with open(results + ".tmp", "w") as f:
        f.write(text)
    os.replace(results + ".tmp", results)


if __name__ == "__main__":
    main()
