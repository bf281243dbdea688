"""Steady playing beside the peers, side by side in one run: the built player
(the whole program, driven through its window) and other music players on
the command line, each playing the same file under the same private
PulseAudio, every thread of each process counted from /proc.

    peers.py --out DIR --velquora BIN [--xprobe BIN] [--rounds N] [--seconds S]
             [--settle S] [--players velquora,mpg123,...] [--formats mp3,flac,...]
    peers.py --out DIR --report-only

Each round plays every format on every player (mpg123 plays MP3 only), the
players in an order rotated by one each round and each format, so that no
player is always first or last. A run: the player starts (the built player:
文件 → 打开 in its window, the path typed into the dialog, a click on
播放按钮, as bench/wholeprog.py does), its stream appears on the server,
`--settle` seconds pass, then `--seconds` of playing are measured:

- CPU: utime+stime of the process from /proc/PID/stat (every thread, ended
  ones too; 10 ms ticks), and the run time of each thread from
  /proc/PID/task/*/schedstat (ns), given as seconds per 60 s;
- context switches: voluntary + nonvoluntary of every thread
  (/proc/PID/task/*/status), per second; a thread started in the window counts
  from zero, one that ended in it is not counted (nor in the schedstat figure;
  the stat figure keeps its CPU);
- VmRSS sampled once a second, the median;
- the same CPU and switch figures for the sound server, on which nothing
  else plays or records (the rig without its keeper stream and recorder);
- after the window, what `pactl list sink-inputs` says of the stream: its
  buffer latency and the sink's latency.

The desktop is the end-to-end suite's (tests/e2e/rig.py): Xvfb, openbox, a
private session bus, a private PulseAudio with a null sink. The files are
the suite's benchmark song (tests/e2e/fixtures.py) lasting --length seconds
in each format. VLC will not run as root: when this runs as root, VLC runs
as `nobody` (setpriv) with a home of its own, and without its D-Bus control
interface (a bus of another user it cannot use). Writes DIR/peers.json
(every sample) and prints a Markdown section on stdout.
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
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wholeprog  # noqa: E402  (it puts tests/e2e on the path)
import fixtures  # noqa: E402
import form  # noqa: E402
from rig import RigError, end, popen, wait_until  # noqa: E402

FORMATS = ("mp3", "flac", "ogg", "opus", "m4a")
FORMAT_NAMES = {"mp3": "MP3", "flac": "FLAC", "ogg": "Ogg Vorbis", "opus": "Opus", "m4a": "M4A (AAC)"}
NOBODY = 65534


class Peer:
    """A player on the command line: argv before the file; formats it plays
    (None: all); as_nobody: run as an unprivileged user when we are root."""

    def __init__(self, name, title, argv, formats=None, as_nobody=False):
        self.name, self.title, self.argv, self.formats, self.as_nobody = name, title, argv, formats, as_nobody


PEERS = [
    Peer("mpg123", "mpg123 1.31", ["mpg123", "-q", "-o", "pulse"], formats=("mp3",)),
    Peer("vlc", "VLC 3.0", ["cvlc", "--no-dbus", "--play-and-exit"], as_nobody=True),
    Peer("audacious", "Audacious 4.2", ["audacious", "-H"]),
    Peer("mpv", "mpv 0.35", ["mpv", "--no-video", "--ao=pulse"]),
    Peer("qmmp", "qmmp 1.6", ["qmmp"]),
]
PLAYERS = ["velquora"] + [p.name for p in PEERS]
TITLES = {"velquora": "Velquora", **{p.name: p.title for p in PEERS}}


def plays(player, kind):
    peer = next((p for p in PEERS if p.name == player), None)
    return peer is None or peer.formats is None or kind in peer.formats


# -- /proc ------------------------------------------------------------------------

def tree(pid):
    """pid and every process below it (a player that starts helpers pays for them)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def switches(pid):
    """{tid: (voluntary, nonvoluntary)} of every live thread."""
    out = {}
    for task in os.listdir("/proc/%d/task" % pid):
        v = n = None
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches:"):
                        v = int(line.split()[1])
                    elif line.startswith("nonvoluntary_ctxt_switches:"):
                        n = int(line.split()[1])
        except OSError:
            continue
        if v is not None and n is not None:
            out[task] = (v, n)
    return out


def reading(pids):
    """One reading of every process in pids: {pid: (stat s, {tid: ns}, {tid: (vol, nonvol)})}."""
    out = {}
    for pid in pids:
        try:
            out[pid] = (wholeprog.cpu_stat(pid), wholeprog.cpu_sched(pid), switches(pid))
        except OSError:
            pass
    return out


def difference(a, b, seconds):
    """Figures over the window between readings a and b (processes in b
    that were not in a count from zero)."""
    stat = sched = vol = nonvol = 0.0
    threads = 0
    for pid, (s1, n1, c1) in b.items():
        s0, n0, c0 = a.get(pid, (0.0, {}, {}))
        stat += s1 - s0
        sched += wholeprog.sched_delta(n0, n1) / 1e9
        for tid, (v, n) in c1.items():
            v0, n0_ = c0.get(tid, (0, 0))
            vol += v - v0
            nonvol += n - n0_
        threads += len(c1)
    return {"cpu_stat_60": stat * 60.0 / seconds, "cpu_sched_60": sched * 60.0 / seconds,
            "switches_s": (vol + nonvol) / seconds, "voluntary_s": vol / seconds, "nonvoluntary_s": nonvol / seconds,
            "threads": threads, "processes": len(b)}


def sink_inputs(env):
    """What the server says of each stream: [{"binary", "buffer_ms", "sink_ms", "corked"}]."""
    out = subprocess.run(["pactl", "list", "sink-inputs"], env=env, capture_output=True, text=True).stdout
    streams = []
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("Sink Input #"):
            streams.append({})
        elif not streams:
            continue
        elif line.startswith("Buffer Latency:"):
            streams[-1]["buffer_ms"] = int(line.split()[2]) / 1000.0
        elif line.startswith("Sink Latency:"):
            streams[-1]["sink_ms"] = int(line.split()[2]) / 1000.0
        elif line.startswith("Corked:"):
            streams[-1]["corked"] = line.split()[1] == "yes"
        elif line.startswith("application.process.binary ="):
            streams[-1]["binary"] = line.split("=", 1)[1].strip().strip('"')
    return streams


# -- the players ------------------------------------------------------------------

class Home:
    """Each peer's own home, kept over the run (its settings made on its first
    start, as a user's). The unprivileged user's is owned by it, with a
    runtime folder of its own, and it reaches the sound server through a
    second socket of the server's in a folder it can enter (the rig's own
    runtime folder stays private: Qt checks that it is)."""

    def __init__(self, rig):
        self.rig = rig
        self.base = os.path.join(rig.root, "peers")
        os.makedirs(self.base, exist_ok=True)
        self._socket = None

    def _open_socket(self):
        folder = os.path.join(self.base, "pulse")
        os.makedirs(folder, exist_ok=True)
        for d in (self.rig.root, self.base, folder):
            os.chmod(d, 0o711)
        self._socket = os.path.join(folder, "native")
        subprocess.run(["pactl", "load-module", "module-native-protocol-unix", "auth-anonymous=1",
                        "socket=" + self._socket], env=self.rig.env, check=True, stdout=self.rig.log,
                       stderr=self.rig.log)
        wait_until(lambda: os.path.exists(self._socket), 5, "the server's second socket")

    def env(self, peer):
        home = os.path.join(self.base, peer.name)
        env = dict(self.rig.env)
        nobody = peer.as_nobody and os.geteuid() == 0
        if not os.path.isdir(home):
            os.makedirs(os.path.join(home, "run"), mode=0o700)
            if nobody:
                for d in (home, os.path.join(home, "run")):
                    os.chown(d, NOBODY, NOBODY)
        env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                    "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                    "XDG_DATA_HOME": os.path.join(home, ".local", "share")})
        if nobody:
            if self._socket is None:
                self._open_socket()
            env["XDG_RUNTIME_DIR"] = os.path.join(home, "run")
            env["PULSE_SERVER"] = "unix:" + self._socket
            env.pop("PULSE_RUNTIME_PATH", None)
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        return env, nobody


def start_peer(rig, homes, peer, path):
    env, nobody = homes.env(peer)
    argv = peer.argv + [path]
    if nobody:
        argv = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] + argv
    proc = popen(argv, env=env, stdout=rig.log, stderr=rig.log, stdin=subprocess.DEVNULL)
    return proc, proc.pid, lambda: end(proc)


def start_velquora(rig, a, path):
    p = wholeprog.Player(rig, a.xprobe, [a.velquora])
    try:
        time.sleep(0.5)
        p.open_file(path, any_file=True)
        time.sleep(0.5)
        p.click("播放按钮")
    except BaseException:
        p.close()
        raise
    return p.proc, p.pid, p.close


def one_run(rig, a, homes, player, kind, path):
    """Starts the player on the file, waits for its stream and the settle
    time, measures the window; returns the sample."""
    env = rig.env
    server = rig.pulse.pid
    if player == "velquora":
        proc, pid, close = start_velquora(rig, a, path)
    else:
        proc, pid, close = start_peer(rig, homes, next(p for p in PEERS if p.name == player), path)
    s = {"player": player, "kind": kind}
    try:
        t0 = time.monotonic()
        wait_until(lambda: proc.poll() is None and any(not x.get("corked") for x in sink_inputs(env)), 20,
                   "%s's stream on the server" % player)
        s["stream_after_s"] = time.monotonic() - t0
        time.sleep(a.settle)
        s["streams_before"] = len(sink_inputs(env))
        s["loadavg"] = os.getloadavg()[0]
        pids = tree(pid)
        r0, q0, w0 = reading(pids), reading([server]), time.monotonic()
        rss = []
        while time.monotonic() < w0 + a.seconds:
            time.sleep(min(1.0, max(0.0, w0 + a.seconds - time.monotonic())))
            rss.append(wholeprog.status(pid, "VmRSS"))
        pids = sorted(set(pids) | set(tree(pid)))
        r1, q1, w1 = reading(pids), reading([server]), time.monotonic()
        if proc.poll() is not None:
            raise RigError("%s ended while measured (exit %s)" % (player, proc.returncode))
        s.update(difference(r0, r1, w1 - w0))
        s["seconds"] = w1 - w0
        s["server"] = difference(q0, q1, w1 - w0)
        s["rss_mib"] = statistics.median(x for x in rss if x) / 1024.0
        s["streams"] = sink_inputs(env)
    finally:
        close()
    # The stream gone from the server before the next player starts.
    wait_until(lambda: not sink_inputs(env), 10, "%s's stream to go" % player)
    time.sleep(0.5)
    return s


# -- the section ------------------------------------------------------------------

def med(xs):
    return statistics.median(xs) if xs else None


def cell(xs, fmt):
    xs = [x for x in xs if x is not None]
    if not xs:
        return "—"
    if len(xs) == 1:
        return fmt % xs[0]
    return "%s (%s–%s)" % (fmt % med(xs), fmt % min(xs), fmt % max(xs))


def figures(samples, player, kind, key, server=False):
    out = []
    for s in samples:
        if s["player"] == player and s["kind"] == kind:
            out.append((s["server"] if server else s).get(key))
    return [x for x in out if x is not None]


def stream_figure(samples, player, kind, key):
    out = []
    for s in samples:
        if s["player"] == player and s["kind"] == kind:
            out.extend(x[key] for x in s.get("streams", []) if key in x)
    return out


ROWS = [
    ("CPU s per 60 s (schedstat)", "cpu_sched_60", False, "%.3f"),
    ("CPU s per 60 s (stat ticks)", "cpu_stat_60", False, "%.2f"),
    ("switches/s, all threads", "switches_s", False, "%.1f"),
    ("VmRSS playing (MiB)", "rss_mib", False, "%.1f"),
    ("server CPU s per 60 s (schedstat)", "cpu_sched_60", True, "%.3f"),
    ("server switches/s", "switches_s", True, "%.1f"),
]


def table(samples, players, kinds):
    lines = ["| format | figure | %s |" % " | ".join(TITLES[p] for p in players),
             "|---|---|%s" % ("---|" * len(players))]
    for kind in kinds:
        first = True
        for title, key, server, fmt in ROWS:
            cells = [cell(figures(samples, p, kind, key, server), fmt) if plays(p, kind) else "—" for p in players]
            lines.append("| %s | %s | %s |" % (FORMAT_NAMES[kind] if first else "", title, " | ".join(cells)))
            first = False
        cells = []
        for p in players:
            b, k = stream_figure(samples, p, kind, "buffer_ms"), stream_figure(samples, p, kind, "sink_ms")
            cells.append("%s / %s" % (cell(b, "%.0f"), cell(k, "%.0f")) if b else "—")
        lines.append("| | server's view: stream buffer / sink latency (ms) | %s |" % " | ".join(cells))
    return "\n".join(lines)


def verdicts(samples, players, kinds):
    """The targets, each with the figures it is judged on (medians)."""
    m = lambda p, k, key, server=False: med(figures(samples, p, k, key, server))  # noqa: E731
    out = []

    def line(what, met, detail):
        out.append("| %s | %s | %s |" % (what, detail, "—" if met is None else ("yes" if met else "**no**")))

    if "velquora" not in players:
        return ""
    for k in ("mp3", "flac", "m4a"):
        if k in kinds:
            v = m("velquora", k, "switches_s")
            line("switches/s, %s ≤ 50" % FORMAT_NAMES[k], v is not None and v <= 50, "%.1f" % v if v is not None else "?")
    if "mp3" in kinds and "mpg123" in players:
        v, r = m("velquora", "mp3", "cpu_sched_60"), m("mpg123", "mp3", "cpu_sched_60")
        if v is not None and r:
            line("CPU ≤ 1.0× mpg123, MP3", v <= r, "%.3f s against %.3f s: %.2f×" % (v, r, v / r))
    if "vlc" in players:
        for k in ("flac", "ogg", "opus", "m4a"):
            if k in kinds:
                v, r = m("velquora", k, "cpu_sched_60"), m("vlc", k, "cpu_sched_60")
                if v is not None and r:
                    line("CPU ≤ VLC's, %s" % FORMAT_NAMES[k], v <= r, "%.3f s against %.3f s: %.2f×" % (v, r, v / r))
    peers = [p for p in players if p != "velquora"]
    for k in kinds:
        for key, what, fmt in (("cpu_sched_60", "server CPU s per 60 s", "%.3f"), ("switches_s", "server switches/s", "%.1f")):
            v = m("velquora", k, key, True)
            theirs = [(m(p, k, key, True), p) for p in peers if plays(p, k) and m(p, k, key, True) is not None]
            if v is None or not theirs:
                continue
            best, who = min(theirs)
            line("%s ≤ leanest peer's, %s" % (what, FORMAT_NAMES[k]), v <= best,
                 (fmt + " against " + fmt + " (%s)") % (v, best, TITLES[who]))
    if "mp3" in kinds:
        v = m("velquora", "mp3", "rss_mib")
        if v is not None:
            line("VmRSS playing MP3 ≤ 40 MiB", v <= 40.0, "%.1f MiB" % v)
    return "\n".join(["| target | Velquora (median) | met? |", "|---|---|---|", *out])


def section(res):
    meta, samples = res["meta"], res["samples"]
    players = [p for p in meta["players"] if any(s["player"] == p for s in samples)]
    kinds = [k for k in meta["formats"] if any(s["kind"] == k for s in samples)]
    loads = [s["loadavg"] for s in samples]
    rounds = max((s["round"] for s in samples), default=-1) + 1
    out = [table(samples, players, kinds), "", verdicts(samples, players, kinds), ""]
    out.append("Each cell: median (min–max) over %d rounds of %.0f s measured %.0f s after the stream appeared; "
               "%d runs; load average (1 min) at the start of the windows %.2f–%.2f (median %.2f); %d CPUs; "
               "measured %s–%s UTC; the player at %s." % (
                   rounds, meta["seconds"], meta["settle"], len(samples), min(loads), max(loads), med(loads),
                   meta["cpus"], meta["started"], meta["ended"], meta["commit"]))
    failed = res.get("failed", [])
    if failed:
        out.append("")
        out.append("Runs that failed (left out): " + "; ".join("%s %s round %d: %s" % (f["player"], f["kind"], f["round"],
                                                                                        f["error"]) for f in failed))
    extra = []
    for p in players:
        th = sorted({s["threads"] for s in samples if s["player"] == p})
        pr = sorted({s["processes"] for s in samples if s["player"] == p})
        vol = [s["voluntary_s"] for s in samples if s["player"] == p]
        non = [s["nonvoluntary_s"] for s in samples if s["player"] == p]
        extra.append("- %s: threads %s, processes %s; switches/s voluntary %s, nonvoluntary %s (all formats)" % (
            TITLES[p], "/".join(map(str, th)), "/".join(map(str, pr)), cell(vol, "%.1f"), cell(non, "%.1f")))
    out.append("")
    out.extend(extra)
    return "\n".join(out)


# -- main -------------------------------------------------------------------------

def commit():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    run = lambda *args: subprocess.run(["git", "-C", root, *args], capture_output=True, text=True).stdout.strip()  # noqa: E731
    dirty = run("status", "--porcelain", "--untracked-files=no")
    return run("log", "-1", "--format=%h") + (" + uncommitted changes" if dirty else "")


# One log for this run and for what wholeprog's window driver says.
log = wholeprog.log


def save(path, res):
    with open(path + ".tmp", "w") as f:
        json.dump(res, f, indent=1, ensure_ascii=False)
    os.replace(path + ".tmp", path)


def files(a, homes, kinds):
    """The same music in every format: the suite's song, --length seconds
    long, made in DIR/fixtures and copied into the rig where every peer,
    the unprivileged one too, reads it. {kind: path}."""
    folder = os.path.join(a.out, "fixtures", "%ds" % a.length)
    fx = fixtures.make_song_formats(folder, seconds=a.length)
    mp3 = os.path.join(folder, "song.mp3")
    if not os.path.exists(mp3):
        fixtures.encode_mp3(fx["wav"], mp3)
    fx["mp3"] = mp3
    shared = os.path.join(homes.base, "files")
    os.makedirs(shared, exist_ok=True)
    os.chmod(shared, 0o755)
    out = {}
    for kind in kinds:
        out[kind] = os.path.join(shared, os.path.basename(fx[kind]))
        shutil.copyfile(fx[kind], out[kind])
        os.chmod(out[kind], 0o644)
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--velquora", help="the built player (with velquora_form_dump beside it)")
    ap.add_argument("--form-dump", help="the build's velquora_form_dump (default: beside --velquora)")
    ap.add_argument("--xprobe", help="bench/xprobe built (default: built into DIR)")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--seconds", type=float, default=15.0, help="measured window of each run")
    ap.add_argument("--settle", type=float, default=3.0, help="seconds from the stream's appearance to the window")
    ap.add_argument("--length", type=int, default=180, help="length of the files played, seconds")
    ap.add_argument("--players", default=",".join(PLAYERS))
    ap.add_argument("--formats", default=",".join(FORMATS))
    ap.add_argument("--report-only", action="store_true", help="print the section of DIR/peers.json")
    a = ap.parse_args()
    a.out = os.path.abspath(a.out)
    saved = os.path.join(a.out, "peers.json")
    if a.report_only:
        with open(saved) as f:
            print(section(json.load(f)))
        return
    players, kinds = a.players.split(","), a.formats.split(",")
    for p in players:
        if p not in PLAYERS:
            ap.error("unknown player %s (known: %s)" % (p, ", ".join(PLAYERS)))
    for k in kinds:
        if k not in FORMATS:
            ap.error("unknown format %s (known: %s)" % (k, ", ".join(FORMATS)))
    if a.settle + a.seconds > a.length - 5:
        ap.error("the file must outlast the settle time and the window")
    if "velquora" in players:
        if not a.velquora:
            ap.error("--velquora is needed to measure the player")
        a.velquora = os.path.abspath(a.velquora)
        form.use(form.tool_for(sys.argv[1:]))
    missing = [p.argv[0] for p in PEERS if p.name in players and shutil.which(p.argv[0]) is None]
    if missing:
        sys.exit("peers.py: not installed: %s (leave them out with --players)" % ", ".join(missing))
    os.makedirs(a.out, exist_ok=True)
    if not a.xprobe:
        a.xprobe = os.path.join(a.out, "xprobe")
        here = os.path.dirname(os.path.abspath(__file__))
        subprocess.run(["cc", "-O2", "-Wall", "-Wextra", "-o", a.xprobe, os.path.join(here, "xprobe.c"),
                        "-lXtst", "-lX11"], check=True)
    wholeprog._log = open(os.path.join(a.out, "peers.log"), "a")
    res = {"meta": {"players": players, "formats": kinds, "rounds": a.rounds, "seconds": a.seconds,
                    "settle": a.settle, "length": a.length, "cpus": os.cpu_count(), "commit": commit(),
                    "started": time.strftime("%Y-%m-%d %H:%M", time.gmtime()), "command": sys.argv},
           "samples": [], "failed": []}
    rig = wholeprog.bench_rig(os.path.join(a.out, "rig.log"), listen=False)
    homes = Home(rig)
    try:
        fx = files(a, homes, kinds)
        for r in range(a.rounds):
            for i, kind in enumerate(kinds):
                shift = (r + i) % len(players)
                order = [p for p in players[shift:] + players[:shift] if plays(p, kind)]
                for player in order:
                    try:
                        s = one_run(rig, a, homes, player, kind, fx[kind])
                    except (RigError, OSError, subprocess.CalledProcessError) as e:
                        log("round %d %s %s failed: %s" % (r, kind, player, e))
                        res["failed"].append({"player": player, "kind": kind, "round": r, "error": str(e)})
                        continue
                    s["round"] = r
                    res["samples"].append(s)
                    log("round %d %s %s: cpu %.3f s/60 s, %.1f switches/s, rss %.1f MiB; server %.3f s/60 s, "
                        "%.1f switches/s; load %.2f" % (r, kind, player, s["cpu_sched_60"], s["switches_s"],
                                                         s["rss_mib"], s["server"]["cpu_sched_60"],
                                                         s["server"]["switches_s"], s["loadavg"]))
                    res["meta"]["ended"] = time.strftime("%Y-%m-%d %H:%M", time.gmtime())
                    save(saved, res)
    finally:
        rig.close()
    res["meta"]["ended"] = time.strftime("%Y-%m-%d %H:%M", time.gmtime())
    save(saved, res)
    print(section(res))


if __name__ == "__main__":
    main()
