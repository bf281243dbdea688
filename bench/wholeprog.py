"""Whole-program benchmarks: the built player as one process, side by side
with references measured in the same run (a bare Qt window, mpg123 and
fluidsynth on the command line).

    wholeprog.py --out DIR --velquora BIN --heartbeat BIN --bare BIN --xprobe BIN
                 [--runs N] [--only SCENARIO,...] [--form-dump TOOL]

Writes DIR/wholeprog.json (every sample) and prints a Markdown table on
stdout; bench/run puts it into bench/RESULTS.md (results.py), whose section
header says how each figure is taken. The desktop, the recorder, the files
played and the window's layout are the end-to-end suite's (tests/e2e: rig.py,
fixtures.py, form.py, which reads the form table through the build's
velquora_form_dump, by default the one beside --velquora).
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.dont_write_bytecode = True     # leave no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import fixtures  # noqa: E402
import form  # noqa: E402
from rig import RATE, Rig, RigError, end, popen, wait_until  # noqa: E402

SF_DIR = "/usr/share/sounds/sf2"
SOUNDFONTS = {"TimGM6mb": SF_DIR + "/TimGM6mb.sf2", "FluidR3_GM": SF_DIR + "/FluidR3_GM.sf2"}
DROPOUT_MS = 1.0              # a silent run this long inside never-silent music is a dropout
SILENT = 33                   # |sample| <= 33 of 32768: below -60 dBFS
TICK = os.sysconf("SC_CLK_TCK")
PLAY_WINDOW = 10.0            # seconds of playing measured, from 2 s after Play
IDLE_WINDOW = 8.0             # seconds paused or stopped measured, from 2 s after the click


def bench_rig(log_path, listen=True):
    """The suite's desktop without the accessibility bus (as a user's desktop
    without assistive tools: it would cost the start-up figures), started.
    listen=False: a sound server with no stream but the one measured (and
    nothing recorded; see Rig)."""
    return Rig(log_path, accessibility=False, prefix="velquora-bench-", listen=listen).start()


# -- /proc readings -----------------------------------------------------------

def cpu_stat(pid):
    """utime + stime of the whole process (all threads, ended ones too), seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def cpu_sched(pid):
    """Run time of each live thread in ns (schedstat): the fine-grained clock
    for near-idle processes, where a 10 ms tick of /proc/PID/stat is 0.1 %."""
    times = {}
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                times[task] = int(f.read().split()[0])
        except OSError:
            pass
    return times


def sched_delta(a, b):
    """ns run between two cpu_sched() readings; a thread started in between
    counts from 0, one that ended in between counts up to its last reading."""
    return sum(b[t] - a.get(t, 0) for t in b)


def status(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])  # kB
    return None


def shared_objects(pid):
    """The shared objects mapped into the process (distinct files named *.so
    or *.so.N, the program's own modules included)."""
    found = set()
    with open("/proc/%d/maps" % pid) as f:
        for line in f:
            parts = line.split(None, 5)
            if len(parts) == 6:
                path = parts[5].strip()
                name = os.path.basename(path)
                if path.startswith("/") and (name.endswith(".so") or ".so." in name):
                    found.add(path)
    return found


def cpu_window(pid, seconds):
    """Share of one core over `seconds`: (from stat, from schedstat)."""
    s0, n0, t0 = cpu_stat(pid), cpu_sched(pid), time.monotonic()
    time.sleep(seconds)
    s1, n1, t1 = cpu_stat(pid), cpu_sched(pid), time.monotonic()
    return 100.0 * (s1 - s0) / (t1 - t0), 100.0 * sched_delta(n0, n1) / 1e9 / (t1 - t0)


# -- the programs -------------------------------------------------------------

class Launched:
    """A program started through `xprobe launch`: pid, ms to its window's first map."""

    def __init__(self, rig, xprobe, argv, env=None, timeout=20, stderr=None):
        self.rig = rig
        self.proc = popen([xprobe, "launch", *argv], env=env or rig.env, stdout=subprocess.PIPE,
                          stderr=stderr or rig.log, stdin=subprocess.DEVNULL, text=True)
        self.started = time.monotonic()
        self.pid = int(self.proc.stdout.readline().split()[1])
        words = self.proc.stdout.readline().split()
        if not words or words[0] != "mapped":
            end(self.proc)
            raise RigError("%s did not map a window" % argv[0])
        self.map_ms = float(words[1])
        self.window = words[2]

    def close(self):
        end(self.proc)


class Player(Launched):
    """The player's window, driven from outside like a user would."""

    def __init__(self, rig, xprobe, argv, env=None, stderr=None):
        super().__init__(rig, xprobe, argv, env, stderr=stderr)
        self.xprobe = xprobe
        wait_until(lambda: self._active() == int(self.window, 16), 5, "the window to be active")
        info = subprocess.run(["xwininfo", "-id", self.window], env=rig.env, capture_output=True, text=True).stdout
        geo = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            geo[key] = value.strip()
        self.x, self.y = int(geo["Absolute upper-left X"]), int(geo["Absolute upper-left Y"])
        # The client area is the form's; the menu bar is the rest of the window.
        self.menu_height = int(geo["Height"]) - form.CLIENT_SIZE[1]

    def _active(self):
        out = subprocess.run(["xdotool", "getactivewindow"], env=self.rig.env, capture_output=True, text=True)
        try:
            return int(out.stdout.strip())
        except ValueError:
            return None

    def _visible(self):
        """The program's visible windows (main window, dialog, popups)."""
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.pid)], env=self.rig.env,
                             capture_output=True, text=True)
        return out.stdout.split()

    def click_at(self, x, y):
        out = subprocess.run([self.xprobe, "click", str(x), str(y)], env=self.rig.env, capture_output=True,
                             text=True, check=True).stdout.split()
        return float(out[1])

    def click(self, unit):
        cx, cy = form.centre(unit)
        return self.click_at(self.x + cx, self.y + self.menu_height + cy)

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.rig.env, check=True, stdout=self.rig.log, stderr=self.rig.log)

    def open_file(self, path, any_file=False):
        """文件 → 打开, the full path typed into the name box, Enter. Returns
        (time the 文件 menu was clicked, time just before Enter was sent).
        any_file: a file the player's own filter does not list (the dialog
        accepts no other): the file type list's last entry, 所有文件, chosen
        first from the keyboard (Tab from the name box to the list, End,
        Shift+Tab back)."""
        main = int(self.window, 16)
        t_menu = self.click_at(self.x + 16, self.y + self.menu_height // 2)
        time.sleep(0.3)
        self.xdotool("key", "Down", "Return")
        wait_until(lambda: self._active() not in (None, main), 5, "the file dialog")
        time.sleep(0.3)
        if any_file:
            self.xdotool("key", "Tab")
            time.sleep(0.2)
            self.xdotool("key", "End")
            time.sleep(0.3)
            self.xdotool("key", "shift+Tab")
            time.sleep(0.2)
        dialog_windows = len(self._visible())
        self.xdotool("type", "--delay", "1", path)
        time.sleep(0.3)
        if len(self._visible()) > dialog_windows:
            # The name box's completion list is open: Escape closes it (only).
            self.xdotool("key", "Escape")
            wait_until(lambda: len(self._visible()) <= dialog_windows, 3, "the completion list to close")
        t_accept = time.monotonic()
        self.xdotool("key", "Return")
        try:
            wait_until(lambda: self._active() == main, 5, "the file dialog to close")
        except RigError:
            # A completion list that opened after the check took the Enter:
            # close it and accept again (this run's figures start later).
            log("open_file: the dialog stayed open; closing its completion list and accepting again")
            if len(self._visible()) > dialog_windows:
                self.xdotool("key", "Escape")
                time.sleep(0.3)
            t_accept = time.monotonic()
            self.xdotool("key", "Return")
            wait_until(lambda: self._active() == main, 5, "the file dialog to close")
        return t_menu, t_accept


# -- the recording ----------------------------------------------------------------

def first_sound(rec, t, within=3.0):
    """ms from t to the first sample above -60 dBFS (None: nothing in `within` s)."""
    f0, peaks = rec.peaks(t, t + within)
    for i, p in enumerate(peaks):
        if p > SILENT:
            return (rec.time_at(f0 + i) - t) * 1000.0
    return None


def last_sound(rec, t, within=2.0):
    """ms from t to the last sample above -60 dBFS (0 when already silent)."""
    f0, peaks = rec.peaks(t, t + within)
    last = None
    for i, p in enumerate(peaks):
        if p > SILENT:
            last = i
    if last is None:
        return 0.0
    if last >= len(peaks) - RATE // 10:
        return None  # still sounding
    return (rec.time_at(f0 + last + 1) - t) * 1000.0


def dropouts(rec, t0, t1):
    """(longest run of silent frames in ms, number of runs of DROPOUT_MS or
    more) between t0 and t1: the fixtures never fall silent, so these are
    underruns somewhere between the player and the sink."""
    _, peaks = rec.peaks(t0, t1)
    longest = run = count = 0
    limit = DROPOUT_MS * RATE / 1000.0
    for p in peaks:
        if p <= SILENT:
            run += 1
            if run == int(limit) + 1:
                count += 1
        else:
            run = 0
        longest = max(longest, run)
    return longest * 1000.0 / RATE, count


# -- scenarios -----------------------------------------------------------------------

def scenario_startup(rig, a, runs, warm):
    """Start-up and idle RSS, the player and the bare window alternately."""
    programs = [("bare", [a.bare]), ("velquora", [a.velquora]), ("bare_text", [a.bare_text]),
                ("bare_audiolibs", [a.bare_audiolibs])]
    for entry in a.compare:
        name, _, path = entry.partition("=")
        programs.append((name, [path]))
    out = {name: [] for name, _ in programs}
    for i in range(warm + runs):
        for name, argv in programs:
            p = Launched(rig, a.xprobe, argv)
            time.sleep(max(0.0, p.started + 3.0 - time.monotonic()))
            objects = shared_objects(p.pid)
            sample = {"map_ms": p.map_ms, "rss_kib": status(p.pid, "VmRSS"), "anon_kib": status(p.pid, "RssAnon"),
                      "file_kib": status(p.pid, "RssFile"), "threads": status(p.pid, "Threads"),
                      "objects": len(objects), "object_names": sorted(os.path.basename(o) for o in objects)}
            p.close()
            if i >= warm:
                out[name].append(sample)
            log("startup %s %s" % (name, sample))
    return out


def soundfont_home(a, sf_name):
    """A copy of the player beside default.sf2 -> the SoundFont to measure,
    and beside its synthesizer module, which it looks for next to itself."""
    d = os.path.join(a.out, "sf-" + sf_name)
    os.makedirs(d, exist_ok=True)
    exe = os.path.join(d, "velquora")
    shutil.copy2(a.velquora, exe)
    module = "velquora-synth-fluid.so"
    shutil.copy2(os.path.join(os.path.dirname(a.velquora), module), os.path.join(d, module))
    link = os.path.join(d, "default.sf2")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(SOUNDFONTS[sf_name], link)
    return exe


def reference(rig, argv, settle):
    """A reference player on the command line: CPU, memory and dropouts over
    PLAY_WINDOW seconds from `settle` seconds after its start."""
    rec = rig.recorder
    r = popen(argv, env=rig.env, stdout=rig.log, stderr=rig.log)
    try:
        time.sleep(settle)
        w0 = time.monotonic()
        cs, cn = cpu_window(r.pid, PLAY_WINDOW)
        s = {"cpu_stat": cs, "cpu_sched": cn, "rss_kib": status(r.pid, "VmRSS"), "hwm_kib": status(r.pid, "VmHWM")}
        s["gap_ms"], s["dropouts"] = dropouts(rec, w0, time.monotonic())
    finally:
        end(r)
    rec.trim()
    return s


def scenario_mp3(rig, a, fx, runs, warm):
    rec = rig.recorder
    out = {"velquora": [], "mpg123": []}
    for i in range(warm + runs):
        s = {}
        p = Player(rig, a.xprobe, [a.velquora])
        try:
            time.sleep(0.5)
            p.open_file(fx["mp3"])
            time.sleep(0.5)
            t = p.click("播放按钮")
            s["play_to_sound_ms"] = first_sound(rec, t)
            time.sleep(max(0.0, t + 2.0 - time.monotonic()))
            w0 = time.monotonic()
            s["cpu_stat"], s["cpu_sched"] = cpu_window(p.pid, PLAY_WINDOW)
            s["rss_kib"] = status(p.pid, "VmRSS")
            s["gap_ms"], s["dropouts"] = dropouts(rec, w0, time.monotonic())
            t = p.click("暂停按钮")
            s["pause_to_silence_ms"] = last_sound(rec, t)
            time.sleep(2.0)
            s["paused_stat"], s["paused_sched"] = cpu_window(p.pid, IDLE_WINDOW)
            t = p.click("暂停按钮")   # resumes
            s["resume_to_sound_ms"] = first_sound(rec, t)
            time.sleep(1.0)
            t = p.click("停止按钮")
            s["stop_to_silence_ms"] = last_sound(rec, t)
            time.sleep(2.0)
            s["stopped_stat"], s["stopped_sched"] = cpu_window(p.pid, IDLE_WINDOW)
        finally:
            p.close()
        rec.trim()
        if i >= warm:
            out["velquora"].append(s)
        log("mp3 velquora %s" % s)

        s = reference(rig, ["mpg123", "-q", "-o", "pulse", fx["mp3"]], settle=2.0)
        if i >= warm:
            out["mpg123"].append(s)
        log("mp3 mpg123 %s" % s)
    return out


def scenario_midi(rig, a, fx, runs, warm, sf_name):
    rec = rig.recorder
    exe = soundfont_home(a, sf_name)
    out = {"velquora": [], "fluidsynth": []}
    for i in range(warm + runs):
        s = {}
        p = Player(rig, a.xprobe, [exe])
        try:
            time.sleep(0.5)
            p.open_file(fx["midi"])
            time.sleep(0.5)
            t = p.click("播放按钮")
            s["play_to_sound_ms"] = first_sound(rec, t, within=8.0)
            time.sleep(max(0.0, t + 2.0 - time.monotonic()))
            w0 = time.monotonic()
            s["cpu_stat"], s["cpu_sched"] = cpu_window(p.pid, PLAY_WINDOW)
            s["rss_kib"] = status(p.pid, "VmRSS")
            s["hwm_kib"] = status(p.pid, "VmHWM")
            s["gap_ms"], s["dropouts"] = dropouts(rec, w0, time.monotonic())
        finally:
            p.close()
        rec.trim()
        if i >= warm:
            out["velquora"].append(s)
        log("midi %s velquora %s" % (sf_name, s))

        s = reference(rig, ["fluidsynth", "-q", "-n", "-i", "-a", "pulseaudio", "-r", str(RATE),
                            SOUNDFONTS[sf_name], fx["midi"]], settle=2.5)
        if i >= warm:
            out["fluidsynth"].append(s)
        log("midi %s fluidsynth %s" % (sf_name, s))
    return out


HOGS = 2                      # stress-ng --cpu workers while listening under load
LOAD_WINDOW = 60.0            # seconds listened to under load, from 2 s after Play


def scenario_load(rig, a, fx, runs, warm):
    """Dropouts under load: each file played for LOAD_WINDOW seconds while
    HOGS processor hogs run at normal priority (`stress-ng --cpu`), from 2 s
    after the click on 播放按钮. Also what the engine said of running ahead
    of decoding (its starvation report on stderr)."""
    rec = rig.recorder
    out = {}
    kinds = [("mp3", fx["mp3_70"], None)] + [("midi_" + sf, fx["midi_70"], sf) for sf in SOUNDFONTS]
    for i in range(warm + runs):
        for kind, path, sf in kinds:
            s = {}
            errors = os.path.join(a.out, "load-stderr.txt")
            with open(errors, "w") as err:
                p = Player(rig, a.xprobe, [soundfont_home(a, sf) if sf else a.velquora], stderr=err)
                hogs = None
                try:
                    time.sleep(0.5)
                    p.open_file(path)
                    time.sleep(0.5)
                    t = p.click("播放按钮")
                    s["play_to_sound_ms"] = first_sound(rec, t, within=8.0)
                    hogs = popen(["stress-ng", "--cpu", str(HOGS), "--timeout", "%ds" % (LOAD_WINDOW + 5)],
                                 env=rig.env, stdout=rig.log, stderr=rig.log)
                    time.sleep(max(0.0, t + 2.0 - time.monotonic()))
                    w0 = time.monotonic()
                    time.sleep(LOAD_WINDOW)
                    s["gap_ms"], s["dropouts"] = dropouts(rec, w0, time.monotonic())
                    s["loadavg"] = os.getloadavg()[0]
                finally:
                    if hogs is not None:
                        end(hogs)
                    p.close()
            with open(errors) as err:
                s["starvation_reports"] = sum("ran ahead of decoding" in line for line in err)
            rec.trim()
            if i >= warm:
                out.setdefault(kind, []).append(s)
            log("load %s %s" % (kind, s))
    return out


# Decoder libraries: none of them is to be mapped before a file needs it.
DECODER_LIBRARIES = ("libsndfile", "libavformat", "libavcodec", "libavutil", "libswresample", "libmpg123")
SNDFILE_KINDS = ("wav", "flac", "ogg", "opus")
FFMPEG_KINDS = ("m4a", "wma", "ape")
APE_FILE = "taglib-test-data/mac-399.ape"     # 3.55 s; no Debian package encodes Monkey's Audio


def decoders_mapped(pid):
    """The decoder libraries (DECODER_LIBRARIES) mapped into the process."""
    return sorted(os.path.basename(o) for o in shared_objects(pid)
                  if os.path.basename(o).startswith(DECODER_LIBRARIES))


def scenario_formats(rig, a, fx, runs, warm, files=None):
    """The first file of each other kind played by a freshly started player:
    click 播放按钮 → first sound (the decoder library, or the FFmpeg module,
    loads on that click); VmRSS with the file opened and not yet played
    (idle), then 2.5 s into playing; the decoder libraries mapped at each
    moment."""
    rec = rig.recorder
    if files is None:
        files = dict(fx["formats"])
        ape = os.path.join(a.corpus, APE_FILE)
        if os.path.exists(ape):
            files["ape"] = ape
        else:
            log("formats: no %s, the APE row is left out" % ape)
    out = {kind: [] for kind in files}
    for i in range(warm + runs):
        for kind, path in files.items():
            s = {}
            p = Player(rig, a.xprobe, [a.velquora])
            try:
                time.sleep(0.5)
                p.open_file(path, any_file=True)
                time.sleep(0.5)
                s["idle_rss_kib"] = status(p.pid, "VmRSS")
                s["decoders_before"] = decoders_mapped(p.pid)
                t = p.click("播放按钮")
                s["play_to_sound_ms"] = first_sound(rec, t)
                time.sleep(max(0.0, t + 2.5 - time.monotonic()))
                s["rss_kib"] = status(p.pid, "VmRSS")
                s["decoders_playing"] = decoders_mapped(p.pid)
            except RigError as e:
                # The dialog not driven as meant (a completion list that
                # took the keys on a loaded machine): that run is left out,
                # and counted in the log.
                log("formats %s: run left out: %s" % (kind, e))
                s = None
            finally:
                p.close()
            rec.trim()
            if i >= warm and s is not None:
                out[kind].append(s)
            log("formats %s %s" % (kind, s))
    return out


def read_heartbeat(path):
    """[(end time, gap ms, UI-thread CPU ms, run-queue wait ms)]"""
    gaps = []
    with open(path) as f:
        for line in f:
            words = line.split()
            if words[1] != "start":
                gaps.append(tuple(float(w) for w in words[:4]))
    return gaps


def worst(gaps, t0, t1):
    """The longest gap ending in (t0, t1]: (gap, cpu, wait) ms."""
    inside = [g[1:] for g in gaps if t0 < g[0] <= t1]
    return max(inside, default=(0.0, 0.0, 0.0))


def scenario_stall(rig, a, fx, runs, warm):
    """Longest UI-thread stall (heartbeat build) from the Enter that accepts
    the file dialog to 2 s after Play: the 2-hour VBR MP3 without a Xing
    frame, then the first MIDI file (the SoundFont loads)."""
    exe = soundfont_home(a, "FluidR3_GM")
    hb_exe = os.path.join(os.path.dirname(exe), "velquora-heartbeat")
    shutil.copy2(a.heartbeat, hb_exe)
    out = []
    for i in range(warm + runs):
        beat = os.path.join(rig.root, "heartbeat-%d.txt" % i)
        env = dict(rig.env, VELQUORA_HEARTBEAT_FILE=beat)
        p = Player(rig, a.xprobe, [hb_exe], env=env)
        try:
            time.sleep(0.5)
            m0, t0 = p.open_file(fx["long"])
            time.sleep(1.5)
            p.click("播放按钮")
            time.sleep(2.0)
            t1 = time.monotonic()
            m1, t2 = p.open_file(fx["midi"])
            time.sleep(1.5)
            p.click("播放按钮")
            time.sleep(2.0)
            t3 = time.monotonic()
            # Control: a short MP3 (no scan, nothing to load): what the UI's
            # own work around an open and a play costs.
            m2, t4 = p.open_file(fx["mp3"])
            time.sleep(1.5)
            p.click("播放按钮")
            time.sleep(2.0)
            t5 = time.monotonic()
        finally:
            p.close()
        gaps = read_heartbeat(beat)
        s = {}
        for key, (a0, a1) in (("long_mp3", (t0, t1)), ("first_midi", (t2, t3)), ("short_mp3", (t4, t5))):
            s[key + "_ms"], s[key + "_cpu_ms"], s[key + "_wait_ms"] = worst(gaps, a0, a1)
        s["dialog_open_ms"] = max(worst(gaps, m0, t0)[0], worst(gaps, m1, t2)[0], worst(gaps, m2, t4)[0])
        if i >= warm:
            out.append(s)
        log("stall %s" % s)
    return out


# -- report ------------------------------------------------------------------------

def med(xs):
    xs = [x for x in xs if x is not None]
    return statistics.median(xs) if xs else None


def span(xs, fmt):
    xs = [x for x in xs if x is not None]
    if not xs:
        return "—"
    return (fmt + " (" + fmt + "–" + fmt + ")") % (statistics.median(xs), min(xs), max(xs))


def col(samples, key):
    return [s.get(key) for s in samples]


def report(res, meta):
    rows = []

    def row(figure, ours, ours_fmt, ref=None, ref_fmt=None, target="", met=None, ratio_limit=None, abs_limit=None):
        m = med(ours)
        ratio = "—"
        ok = met
        if ref is not None and med(ref):
            r = m / med(ref) if m is not None else None
            ratio = "%.2f×" % r if r is not None else "—"
            if ratio_limit is not None and r is not None:
                ok = (r <= ratio_limit) if ok is None else (ok and r <= ratio_limit)
        if abs_limit is not None and m is not None:
            ok = m <= abs_limit if ok is None else (ok and m <= abs_limit)
        if ok is None:
            verdict = "—"
        else:
            verdict = "yes" if ok else "**no**"
        rows.append("| %s | %s | %s | %s | %s | %s |" % (
            figure, span(ours, ours_fmt), span(ref, ref_fmt or ours_fmt) if ref is not None else "—",
            ratio, target, verdict))

    if "startup" in res:
        s = res["startup"]
        row("start-up: exec → main window mapped (ms)", col(s["velquora"], "map_ms"), "%.1f",
            col(s["bare_text"], "map_ms"), None, "≤ 1.10× bare Qt window with the Chinese texts", ratio_limit=1.10)
        mib = lambda xs: [x / 1024 if x is not None else None for x in xs]  # noqa: E731
        row("idle RSS 3 s after start (MiB)", mib(col(s["velquora"], "rss_kib")), "%.1f",
            mib(col(s["bare_text"], "rss_kib")), None, "≤ 1.10× bare Qt window with the Chinese texts",
            ratio_limit=1.10)
        if all("objects" in x for x in s["velquora"] + s["bare_text"]):
            row("shared objects mapped 3 s after start", col(s["velquora"], "objects"), "%d",
                col(s["bare_text"], "objects"), None, "—")
    if "mp3" in res:
        s = res["mp3"]
        row("CPU playing 60 s 192 kbps MP3 (% of a core)", col(s["velquora"], "cpu_stat"), "%.2f",
            col(s["mpg123"], "cpu_stat"), None, "≤ 1.2× `mpg123 -o pulse`", ratio_limit=1.2)
    for sf in ("TimGM6mb", "FluidR3_GM"):
        key = "midi_" + sf
        if key not in res:
            continue
        s = res[key]
        gaps = [g for g in col(s["velquora"], "gap_ms") if g is not None]
        no_underrun = bool(gaps) and max(gaps) < DROPOUT_MS
        row("CPU playing 60 s MIDI, %s (%% of a core; longest dropout %s ms)" % (
            sf, "%.1f" % max(gaps) if gaps else "?"), col(s["velquora"], "cpu_stat"), "%.2f",
            col(s["fluidsynth"], "cpu_stat"), None, "≤ 1.0× `fluidsynth`, no underrun", met=no_underrun,
            ratio_limit=1.0)
    if "midi_FluidR3_GM" in res:
        s = res["midi_FluidR3_GM"]
        mib = lambda xs: [x / 1024 if x is not None else None for x in xs]  # noqa: E731
        idle = med(mib(col(res["startup"]["velquora"], "rss_kib"))) if "startup" in res else None
        row("RSS playing MIDI with FluidR3_GM (MiB)", mib(col(s["velquora"], "rss_kib")), "%.1f",
            mib(col(s["fluidsynth"], "rss_kib")), None,
            "≤ idle RSS + 40 MiB%s (fluidsynth for scale)" % (" = %.1f" % (idle + 40) if idle else ""),
            abs_limit=idle + 40 if idle else None)
        row("click 播放按钮 → first sound at the sink (ms), first MIDI, FluidR3_GM (module and SoundFont load)",
            col(s["velquora"], "play_to_sound_ms"), "%.1f", target="≤ 150 ms", abs_limit=150.0)
    if "startup" in res and all("object_names" in x for x in res["startup"]["velquora"]):
        mapped = [sum(n.startswith(DECODER_LIBRARIES) for n in x["object_names"]) for x in res["startup"]["velquora"]]
        row("decoder libraries (libsndfile, libav*, libmpg123) mapped 3 s after start", mapped, "%d", target="0", met=max(mapped) == 0)
    if "formats" in res:
        f = res["formats"]
        for kinds, limit, what in ((SNDFILE_KINDS, 60.0, "libsndfile"), (FFMPEG_KINDS, 200.0, "FFmpeg module loads")):
            for kind in kinds:
                if kind in f:
                    row("click 播放按钮 → first sound at the sink (ms), first %s of a fresh player (%s on the click)"
                        % (kind.upper(), what), col(f[kind], "play_to_sound_ms"), "%.1f", target="≤ %.0f ms" % limit,
                        abs_limit=limit)
        before = [len(x["decoders_before"]) for k in f for x in f[k]]
        # The engine loads a file when it is opened (Play only starts it), so
        # its decoder comes in with the open, as libmpg123 does for an MP3.
        row("decoder libraries mapped with a file opened (the dialog accepted), before 播放按钮", before, "%d",
            target="— (the file is loaded when opened, as an MP3 is)")
        idle = med([x / 1024 for x in col(res["startup"]["velquora"], "rss_kib")]) if "startup" in res else None
        for kind, limit in (("flac", 15.0), ("m4a", 30.0)):
            if kind in f and idle:
                row("RSS 2.5 s into playing the first %s (MiB)" % kind.upper(),
                    [x / 1024 for x in col(f[kind], "rss_kib")], "%.1f",
                    target="≤ idle RSS + %.0f MiB = %.1f" % (limit, idle + limit), abs_limit=idle + limit)
    if "mp3" in res:
        v = res["mp3"]["velquora"]
        row("click 播放按钮 → first sound at the sink (ms), MP3", col(v, "play_to_sound_ms"), "%.1f",
            target="≤ 60 ms", abs_limit=60.0)
        row("click 暂停按钮 → silence (ms, fade included)", col(v, "pause_to_silence_ms"), "%.1f",
            target="≤ 30 ms", abs_limit=30.0)
        row("CPU paused (% of a core, schedstat)", col(v, "paused_sched"), "%.3f", target="≤ 0.1 %", abs_limit=0.1)
        row("CPU stopped (% of a core, schedstat)", col(v, "stopped_sched"), "%.3f", target="≤ 0.1 %",
            abs_limit=0.1)
    if "stall" in res:
        s = res["stall"]
        row("longest UI stall: open + play 2-hour VBR MP3, no Xing (ms)", col(s, "long_mp3_ms"), "%.1f",
            target="≤ 16 ms", abs_limit=16.0)
        row("longest UI stall: open + play first MIDI, FluidR3_GM load (ms)", col(s, "first_midi_ms"), "%.1f",
            target="≤ 16 ms", abs_limit=16.0)

    if "load" in res:
        for kind, what in (("mp3", "MP3"), ("midi_TimGM6mb", "MIDI, TimGM6mb"), ("midi_FluidR3_GM", "MIDI, FluidR3_GM")):
            if kind not in res["load"]:
                continue
            v = res["load"][kind]
            gaps = [g for g in col(v, "gap_ms") if g is not None]
            row("dropouts ≥ 1 ms in %d s with %d CPU hogs, %s (per run; longest silent run %s ms)" % (
                LOAD_WINDOW, HOGS, what, "%.1f" % max(gaps) if gaps else "?"), col(v, "dropouts"), "%d",
                target="0 (median)", met=bool(v) and med(col(v, "dropouts")) == 0)

    lines = ["| figure | Velquora | reference | ratio | target | met? |", "|---|---|---|---|---|---|", *rows]
    return "\n".join(lines)


def extras(res):
    """Secondary figures that explain the table."""
    out = []
    if "startup" in res:
        s = res["startup"]
        for name, what in (("velquora", "the player"),
                           ("bare_text", "the bare window with a menu bar and a line of Chinese text"),
                           ("bare_audiolibs", "the bare window with the engine's libraries linked (SDL2, libmpg123, "
                                              "FluidSynth), never called")):
            ratio = med(col(s[name], "map_ms")) / med(col(s["bare"], "map_ms"))
            rss = med(col(s[name], "rss_kib")) / med(col(s["bare"], "rss_kib"))
            out.append("- %s: start-up %s ms (%.2f× bare), RSS %s MiB (%.2f× bare)" % (
                what, span(col(s[name], "map_ms"), "%.1f"), ratio,
                span([x / 1024 for x in col(s[name], "rss_kib")], "%.1f"), rss))
        for name in s:
            if name in ("velquora", "bare", "bare_text", "bare_audiolibs"):
                continue
            ratio = med(col(s[name], "map_ms")) / med(col(s["bare_text"], "map_ms"))
            rss = med(col(s[name], "rss_kib")) / med(col(s["bare_text"], "rss_kib"))
            out.append("- %s (--compare): start-up %s ms (%.2f× bare_text), RSS %s MiB (%.2f× bare_text)" % (
                name, span(col(s[name], "map_ms"), "%.1f"), ratio,
                span([x / 1024 for x in col(s[name], "rss_kib")], "%.1f"), rss))
        for name in s:
            objects = [x for x in col(s[name], "objects") if x is not None]
            out.append("- %s at 3 s: RssAnon %s MiB, RssFile %s MiB, threads %s%s" % (
                name, span([x / 1024 for x in col(s[name], "anon_kib")], "%.1f"),
                span([x / 1024 for x in col(s[name], "file_kib")], "%.1f"), span(col(s[name], "threads"), "%d"),
                ", shared objects mapped %s" % span(objects, "%d") if objects else ""))
        if all("object_names" in x for x in s["velquora"] + s["bare_text"]):
            extra = sorted(set(s["velquora"][-1]["object_names"]) - set(s["bare_text"][-1]["object_names"]))
            out.append("- mapped by velquora and not by bare_text (%d): %s" % (len(extra), ", ".join(extra)))
    if "mp3" in res:
        v, r = res["mp3"]["velquora"], res["mp3"]["mpg123"]
        out.append("- MP3 playing, schedstat clock: Velquora %s %%, mpg123 %s %%; RSS Velquora %s MiB, mpg123 %s MiB; "
                   "longest dropout Velquora %s ms (%s of them ≥ 1 ms), mpg123 %s ms (%s)" % (
                       span(col(v, "cpu_sched"), "%.2f"), span(col(r, "cpu_sched"), "%.2f"),
                       span([x / 1024 for x in col(v, "rss_kib")], "%.1f"),
                       span([x / 1024 for x in col(r, "rss_kib")], "%.1f"),
                       span(col(v, "gap_ms"), "%.1f"), span(col(v, "dropouts"), "%d"),
                       span(col(r, "gap_ms"), "%.1f"), span(col(r, "dropouts"), "%d")))
        out.append("- click 暂停按钮 again (resume) → sound: %s ms; click 停止按钮 → silence: %s ms" % (
            span(col(v, "resume_to_sound_ms"), "%.1f"), span(col(v, "stop_to_silence_ms"), "%.1f")))
        out.append("- CPU paused / stopped from /proc/PID/stat (10 ms ticks): %s %% / %s %%" % (
            span(col(v, "paused_stat"), "%.2f"), span(col(v, "stopped_stat"), "%.2f")))
    for sf in ("TimGM6mb", "FluidR3_GM"):
        key = "midi_" + sf
        if key in res:
            v, r = res[key]["velquora"], res[key]["fluidsynth"]
            out.append("- MIDI %s: click 播放按钮 → first sound %s ms (SoundFont loads on the first play); "
                       "peak RSS Velquora %s MiB, fluidsynth %s MiB; dropouts ≥ 1 ms per run Velquora %s, "
                       "fluidsynth %s (longest %s ms)" % (
                           sf, span(col(v, "play_to_sound_ms"), "%.0f"),
                           span([x / 1024 for x in col(v, "hwm_kib")], "%.1f"),
                           span([x / 1024 for x in col(r, "hwm_kib")], "%.1f"), span(col(v, "dropouts"), "%d"),
                           span(col(r, "dropouts"), "%d"), span(col(r, "gap_ms"), "%.1f")))
    for key in ("formats", "formats_mp3"):
        for kind, v in res.get(key, {}).items():
            out.append("- %s: click 播放按钮 → sound %s ms; RSS opened %s MiB, playing %s MiB; decoder libraries "
                       "mapped once opened: %s" % (
                           kind, span(col(v, "play_to_sound_ms"), "%.1f"),
                           span([x / 1024 for x in col(v, "idle_rss_kib")], "%.1f"),
                           span([x / 1024 for x in col(v, "rss_kib")], "%.1f"),
                           ", ".join(sorted({n for x in v for n in x["decoders_before"]})) or "none"))
    if "load" in res:
        for kind, v in res["load"].items():
            out.append("- under load, %s: the engine's reports of running ahead of decoding %s per run; "
                       "click 播放按钮 → first sound %s ms; load average at the end %s" % (
                           kind, span(col(v, "starvation_reports"), "%d"), span(col(v, "play_to_sound_ms"), "%.0f"),
                           span(col(v, "loadavg"), "%.1f")))
    if "stall" in res:
        st = res["stall"]
        out.append("- control for the stall rows: open + play the 60 s MP3 (no scan, no SoundFont): %s ms" %
                   span(col(st, "short_mp3_ms"), "%.1f"))
        for key, what in (("long_mp3", "2-hour MP3"), ("first_midi", "first MIDI"), ("short_mp3", "control")):
            out.append("- the longest stall, %s: UI thread running %s ms, waiting for a core %s ms, the rest "
                       "blocked" % (what, span(col(st, key + "_cpu_ms"), "%.1f"), span(col(st, key + "_wait_ms"), "%.1f")))
        out.append("- for scale, the longest stall while the file dialog opens (Qt's own dialog): %s ms" %
                   span(col(res["stall"], "dialog_open_ms"), "%.1f"))
    return "\n".join(out)


_log = None


def print_section(res, meta):
    print(report(res, meta))
    print()
    print(extras(res))
    print()
    print("Run: %s, each scenario after %d warm-up run, %d CPUs, load average at the end %.2f %.2f %.2f; "
          "scenarios measured at (UTC) %s; engine (platform/audio) at %s." % (
              meta["date"], meta["warm"], meta["cpus"], *meta["load"],
              ", ".join("%s %s" % kv for kv in sorted(meta.get("when", {}).items())),
              meta.get("engine", "?")))


def engine_commit():
    """The last commit touching the engine, and whether the tree differs from it."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    run = lambda *args: subprocess.run(["git", "-C", root, *args], capture_output=True, text=True).stdout.strip()  # noqa: E731
    commit = run("log", "-1", "--format=%h", "--", "platform/audio")
    dirty = run("status", "--porcelain", "--", "platform/audio")
    return commit + (" + uncommitted changes" if dirty else "")


def save(path, res, when, a):
    """Every sample so far, so that an interrupted run keeps what it measured."""
    meta = {"date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()), "runs": a.runs, "warm": a.warm,
            "cpus": os.cpu_count(), "load": os.getloadavg(), "when": when, "engine": engine_commit()}
    with open(path + ".tmp", "w") as f:
        json.dump({"meta": meta, "results": res}, f, indent=1, ensure_ascii=False)
    os.replace(path + ".tmp", path)
    return meta


def log(msg):
    line = "%s %s" % (time.strftime("%H:%M:%S"), msg)
    print(line, file=sys.stderr, flush=True)
    if _log:
        _log.write(line + "\n")
        _log.flush()


def main():
    global _log
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--velquora")
    ap.add_argument("--heartbeat")
    ap.add_argument("--bare")
    ap.add_argument("--fluidr3", default=SOUNDFONTS["FluidR3_GM"])
    ap.add_argument("--bare-audiolibs")
    ap.add_argument("--bare-text")
    ap.add_argument("--xprobe")
    ap.add_argument("--compare", action="append", default=[], metavar="NAME=BIN",
                    help="another build of the player measured beside it in the start-up scenario")
    ap.add_argument("--form-dump", help="the build's velquora_form_dump (default: beside --velquora)")
    ap.add_argument("--corpus", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                                     "shared", "corpus"),
                    help="the third-party corpus (its Monkey's Audio file is the APE row; left out when absent)")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--warm", type=int, default=1)
    ap.add_argument("--only", default="startup,mp3,midi_TimGM6mb,midi_FluidR3_GM,stall,load,formats,formats_mp3")
    ap.add_argument("--report-only", action="store_true", help="print the section of DIR/wholeprog.json")
    ap.add_argument("--merge", action="store_true",
                    help="keep the other scenarios of the last run (DIR/wholeprog.json) and replace these")
    a = ap.parse_args()
    form.use(form.tool_for(sys.argv[1:]))
    a.out = os.path.abspath(a.out)
    SOUNDFONTS["FluidR3_GM"] = os.path.abspath(a.fluidr3)
    os.makedirs(a.out, exist_ok=True)
    _log = open(os.path.join(a.out, "wholeprog.log"), "a")
    saved = os.path.join(a.out, "wholeprog.json")
    if a.report_only:
        with open(saved) as f:
            old = json.load(f)
        print_section(old["results"], old["meta"])
        return
    fx = fixtures.bench_set(os.path.join(a.out, "fixtures"))
    if "formats" in a.only.split(","):
        fx["formats"] = fixtures.make_song_formats(os.path.join(a.out, "fixtures", "formats"))
    want = a.only.split(",")
    res, when = {}, {}
    if a.merge and os.path.exists(saved):
        with open(saved) as f:
            old = json.load(f)
        res, when = old["results"], old["meta"].get("when", {})
    rig = bench_rig(os.path.join(a.out, "rig.log"))
    try:
        scenarios = {"startup": lambda: scenario_startup(rig, a, a.runs, a.warm),
                     "mp3": lambda: scenario_mp3(rig, a, fx, a.runs, a.warm),
                     "stall": lambda: scenario_stall(rig, a, fx, a.runs, a.warm),
                     "load": lambda: scenario_load(rig, a, fx, a.runs, a.warm),
                     "formats": lambda: scenario_formats(rig, a, fx, a.runs, a.warm),
                     # the same for an MP3, whose decoder is opened the same way: the control
                     "formats_mp3": lambda: scenario_formats(rig, a, fx, a.runs, a.warm, {"mp3": fx["mp3"]})}
        for sf in SOUNDFONTS:
            scenarios["midi_" + sf] = lambda sf=sf: scenario_midi(rig, a, fx, a.runs, a.warm, sf)
        for name in ("startup", "mp3", "midi_TimGM6mb", "midi_FluidR3_GM", "stall", "load", "formats", "formats_mp3"):
            if name not in want:
                continue
            res[name] = scenarios[name]()
            when[name] = "%s (%d runs)" % (time.strftime("%H:%M", time.gmtime()), a.runs)
            meta = save(saved, res, when, a)
    finally:
        rig.close()
    meta = save(saved, res, when, a)
    print_section(res, meta)

if __name__ == "__main__":
    main()
