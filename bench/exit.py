#!/usr/bin/env python3
"""How long the player takes to end: the click on 退出按钮 ("退出程序") to
the end of the process, after each of the histories a user leaves it in.

    bench/exit.py --velquora BUILD/bin/velquora --xprobe XPROBE [--runs 30]
                  [--no-server-runs 1] [--hogs 2] [--only playing,paused,...]
                  [--accessibility] [--trace] [--fault unmap-hangs|flush-hangs
                  --shim LIB] [--out DIR]

XPROBE is bench/xprobe.c built (bench/run builds it as bench/out/xprobe:
`cc -O2 -o xprobe bench/xprobe.c -lXtst -lX11`). Needs stress-ng for --hogs.

The desktop is the end-to-end suite's (tests/e2e/rig.py: Xvfb, openbox, a
private session bus, a private PulseAudio null sink), without the
accessibility bus; the player is started and driven as in bench/wholeprog.py
(`bench/xprobe launch` starts it, `bench/xprobe click` clicks). The figure is
CLOCK_MONOTONIC from just before the press of the click on 退出按钮 to just
after xprobe's waitpid() returned for the player: the process gone, not its
window. Each history runs --runs times on the private sound server, then
--no-server-runs times with no sound server at all (PULSE_SERVER names a
socket that is not there and SDL_AUDIODRIVER is unset, so SDL goes through
its drivers and the engine ends on its null device).

--hogs N runs N `stress-ng --cpu` workers for the whole measurement, at the
benchmark's own priority: the loaded machine (load average 4-5 on two cores)
under which the long exits were seen. The load average is sampled at every
exit.

The time is also split where the main window is unmapped (xprobe reads its
UnmapNotify): click → window gone is the click's way through the X server and
Qt to the handler, which closes the window; window gone → process gone is the
program's own exit (the event loop ending, the player letting its sound go,
the process ending).

--accessibility runs the rig with its accessibility bus and Qt's AT-SPI
bridge on, as the end-to-end suite does (and a desktop with a screen reader).

--trace: --velquora is a build with -DVELQUORA_HEARTBEAT=ON, whose
VELQUORA_EXIT_TRACE_FILE trace (app/qt/application.cpp) stamps the mouse
release reaching 退出按钮 (the handler runs within it) with the X server's
own time of the event (Xvfb's clock is CLOCK_MONOTONIC, in whole ms) and
the program's clock. A second table then splits the click: click → X
server (xprobe's press and release taken by the server), X server →
handler (the event's way through the socket and Qt's event loop: where a
busy or starved program shows), handler → window gone, window gone →
process gone.

--fault with --shim (tests/hostile/exit_fault_shim.cpp built, in the
release build's tests/hostile/libvelquora_exit_fault_shim.so): every run's
orderly exit hangs there, so the figure is the exit watchdog's (the
target: the process gone within 1 s of the exit asked for). unmap-hangs
stops Qt at the first window unmapped, a menu's too: never_played only;
the window then goes only with the process (the split says nothing). flush-hangs
stops the exit after the player has let its sound go: any history.

Prints a Markdown table (median, 90th percentile and worst per history, runs
over 300 ms, and the two parts as median / 90th percentile / worst) and writes
every sample to DIR/exit.json. Not a test: the targets are read off the table.
"""

import argparse
import json
import os
import statistics
import sys
import time

sys.dont_write_bytecode = True     # leave no __pycache__ in the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)
import fixtures  # noqa: E402
import form  # noqa: E402
from rig import Rig, RigError, end, popen  # noqa: E402
from wholeprog import Player  # noqa: E402

TARGET_MS = 300.0
WATCHDOG_TARGET_MS = 1000.0   # with --fault: the exit watchdog's
ATTEMPTS = 3                  # a run whose driving went wrong (not the exit) is tried again
SHORT_S = 3                   # the song that is played to its end
HISTORIES = ("never_played", "playing", "paused", "stopped", "played_to_end", "pause_stop_cycles",
             "dialog_twice")


def history_never_played(p, fx):
    time.sleep(0.5)


def history_playing(p, fx):
    p.open_file(fx["mp3"])
    time.sleep(0.5)
    p.click("播放按钮")
    time.sleep(1.5)


def history_paused(p, fx):
    history_playing(p, fx)
    p.click("暂停按钮")
    time.sleep(0.5)


def history_stopped(p, fx):
    history_playing(p, fx)
    p.click("停止按钮")
    time.sleep(0.5)


def history_played_to_end(p, fx):
    p.open_file(fx["short"])
    time.sleep(0.5)
    p.click("播放按钮")
    time.sleep(SHORT_S + 1.5)


def history_pause_stop_cycles(p, fx):
    """20 times: 播放按钮, 暂停按钮, 暂停按钮 (resume), 停止按钮."""
    p.open_file(fx["mp3"])
    time.sleep(0.5)
    for _ in range(20):
        for unit in ("播放按钮", "暂停按钮", "暂停按钮", "停止按钮"):
            p.click(unit)
            time.sleep(0.1)
    time.sleep(0.3)


def history_dialog_twice(p, fx):
    """文件 → 打开 twice (a file chosen each time), nothing played."""
    p.open_file(fx["mp3"])
    time.sleep(0.5)
    p.open_file(fx["short"])
    time.sleep(0.5)


def read_trace(path, t_click):
    """The trace's stamps of one exit, as ms from the click: the X server's
    stamp of the release, the release reaching the button, the close."""
    stamps = {}
    try:
        with open(path) as f:
            for line in f:
                words = line.split()
                if words and words[0] not in stamps:
                    stamps[words[0]] = words[1:]
    except FileNotFoundError:
        return {}
    out = {}
    if "release" in stamps:
        server_ms, handler = int(stamps["release"][0]), float(stamps["release"][1])
        # The server's time is 32 bits of ms on the same clock: its stamp is
        # the handler's moment less how long ago the server made the event.
        ago_ms = (int(handler * 1000.0) - server_ms) % (1 << 32)
        out["handler_ms"] = (handler - t_click) * 1000.0
        out["server_ms"] = out["handler_ms"] - ago_ms
    if "close" in stamps:
        out["close_ms"] = (float(stamps["close"][0]) - t_click) * 1000.0
    return out


def exit_once(rig, a, fx, history, env):
    """One run: start the player, drive it through `history`, click
    退出按钮; returns the sample (ms from the click to the process's end)."""
    trace = os.path.join(rig.root, "exit-trace-%d.txt" % time.monotonic_ns()) if a.trace else None
    if trace:
        env = dict(env, VELQUORA_EXIT_TRACE_FILE=trace)
    if a.fault:
        env = dict(env, LD_PRELOAD=a.shim, VELQUORA_EXIT_FAULT=a.fault)
    p = Player(rig, a.xprobe, [a.velquora], env=env)
    try:
        globals()["history_" + history](p, fx)
        load = os.getloadavg()[0]
        t_click = p.click("退出按钮")
        said = {}
        while "ended" not in said:     # xprobe's own end bounds this
            words = p.proc.stdout.readline().split()
            if not words:
                raise RigError("xprobe ended without seeing the player end")
            said[words[0]] = words[1:]
        ended, status = float(said["ended"][0]), int(said["ended"][1])
        unmapped = float(said["unmapped"][0]) if "unmapped" in said else None
        sample = {"ms": (ended - t_click) * 1000.0, "status": status, "load": load,
                  "window_ms": (unmapped - t_click) * 1000.0 if unmapped else None,
                  "after_window_ms": (ended - unmapped) * 1000.0 if unmapped else None}
        if trace:
            sample.update(read_trace(trace, t_click))
        return sample
    finally:
        p.close()
        rig.recorder.trim()


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(q * (len(ordered) - 1))))]


def spread(values):
    values = [v for v in values if v is not None]
    if not values:
        return "—"
    return "%.0f / %.0f / %.0f" % (statistics.median(values), percentile(values, 0.9), max(values))


def table(results, target=TARGET_MS):
    lines = ["| history | sound server | runs | median ms | 90th pct ms | worst ms | over %d ms | click → window "
             "gone ms | window gone → process gone ms | load average |" % target,
             "|---|---|---|---|---|---|---|---|---|---|"]
    for server in ("pulse", "none"):
        for history in HISTORIES:
            samples = results.get(server, {}).get(history, [])
            if not samples:
                continue
            ms = [s["ms"] for s in samples]
            loads = [s["load"] for s in samples]
            bad = [s for s in samples if s["status"] != 0]
            lines.append("| %s | %s | %d | %.0f | %.0f | %.0f | %d | %s | %s | %.1f–%.1f |%s" % (
                history.replace("_", " "), "PulseAudio" if server == "pulse" else "none", len(ms),
                statistics.median(ms), percentile(ms, 0.9), max(ms), sum(m > target for m in ms),
                spread([s["window_ms"] for s in samples]), spread([s["after_window_ms"] for s in samples]),
                min(loads), max(loads), " %d ended with a status other than 0" % len(bad) if bad else ""))
    return "\n".join(lines)


def trace_table(results):
    """The click's way, from the trace: median / 90th percentile / worst."""
    lines = ["| history | sound server | runs traced | click → X server ms | X server → handler ms | "
             "handler → window gone ms | window gone → process gone ms |",
             "|---|---|---|---|---|---|---|"]
    for server in ("pulse", "none"):
        for history in HISTORIES:
            samples = [s for s in results.get(server, {}).get(history, []) if "handler_ms" in s]
            if not samples:
                continue
            lines.append("| %s | %s | %d | %s | %s | %s | %s |" % (
                history.replace("_", " "), "PulseAudio" if server == "pulse" else "none", len(samples),
                spread([s["server_ms"] for s in samples]),
                spread([s["handler_ms"] - s["server_ms"] for s in samples]),
                spread([s["window_ms"] - s["handler_ms"] if s["window_ms"] else None for s in samples]),
                spread([s["after_window_ms"] for s in samples])))
    return "\n".join(lines)


def log(msg):
    print("%s %s" % (time.strftime("%H:%M:%S"), msg), file=sys.stderr, flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--velquora", required=True)
    ap.add_argument("--xprobe", required=True)
    ap.add_argument("--form-dump")
    ap.add_argument("--runs", type=int, default=30)
    ap.add_argument("--no-server-runs", type=int, default=1)
    ap.add_argument("--hogs", type=int, default=0, help="stress-ng --cpu workers running meanwhile")
    ap.add_argument("--only", default=",".join(HISTORIES))
    ap.add_argument("--accessibility", action="store_true", help="the AT-SPI bus and Qt's bridge on")
    ap.add_argument("--trace", action="store_true", help="--velquora is a heartbeat build: split the click")
    ap.add_argument("--fault", choices=("unmap-hangs", "flush-hangs"), help="make the orderly exit hang")
    ap.add_argument("--shim", help="the exit fault shim, for --fault")
    ap.add_argument("--out", default=os.path.join(HERE, "out", "exit"))
    a = ap.parse_args()
    form.use(form.tool_for(sys.argv[1:]))
    a.velquora = os.path.abspath(a.velquora)
    a.out = os.path.abspath(a.out)
    if a.fault and not a.shim:
        ap.error("--fault needs --shim")
    if a.fault == "unmap-hangs" and a.only != "never_played":
        ap.error("--fault unmap-hangs goes with --only never_played (a menu's unmapping would hang)")
    a.shim = os.path.abspath(a.shim) if a.shim else None
    os.makedirs(a.out, exist_ok=True)
    histories = [h for h in a.only.split(",") if h]
    for h in histories:
        if h not in HISTORIES:
            ap.error("no history %r (%s)" % (h, ", ".join(HISTORIES)))
    folder = os.path.join(a.out, "fixtures")
    os.makedirs(os.path.join(folder, "short"), exist_ok=True)
    fx = {"mp3": fixtures.make_song_mp3(folder),
          "short": fixtures.make_song_mp3(os.path.join(folder, "short"), SHORT_S, "short.mp3")}

    rig = Rig(os.path.join(a.out, "rig.log"), accessibility=a.accessibility, prefix="velquora-bench-").start()
    hogs = None
    results = {}
    started = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
    try:
        if a.hogs:
            hogs = popen(["stress-ng", "--cpu", str(a.hogs)], env=rig.env, stdout=rig.log, stderr=rig.log)
        no_server = dict(rig.env, PULSE_SERVER="unix:" + os.path.join(rig.root, "no-such-server"))
        no_server.pop("SDL_AUDIODRIVER", None)
        for server, env, runs in (("pulse", rig.env, a.runs), ("none", no_server, a.no_server_runs)):
            for i in range(runs):
                for history in histories:
                    for attempt in range(ATTEMPTS):
                        try:
                            s = exit_once(rig, a, fx, history, env)
                            break
                        except RigError as e:
                            # The file dialog not driven as meant (a completion
                            # list that took the keys on a loaded machine).
                            log("%s %s: attempt %d left out: %s" % (server, history, attempt + 1, e))
                            s = None
                    if s is None:
                        continue
                    results.setdefault(server, {}).setdefault(history, []).append(s)
                    log("%s %s %d: %.0f ms, window gone after %s ms (load %.1f)" % (
                        server, history, i, s["ms"], "%.0f" % s["window_ms"] if s["window_ms"] else "?", s["load"]))
                with open(os.path.join(a.out, "exit.json"), "w") as f:
                    json.dump({"started": started, "hogs": a.hogs, "accessibility": a.accessibility,
                               "fault": a.fault, "results": results}, f, indent=1)
    finally:
        if hogs is not None:
            end(hogs)
        rig.close()
    print(table(results, WATCHDOG_TARGET_MS if a.fault else TARGET_MS))
    print()
    if a.trace:
        print(trace_table(results))
        print()
    print("Run %s, %d CPUs, %d stress-ng --cpu workers%s%s; load average at the end %.2f %.2f %.2f." % (
        started, os.cpu_count(), a.hogs, ", accessibility bus on" if a.accessibility else "",
        ", orderly exit made to hang (%s)" % a.fault if a.fault else "", *os.getloadavg()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
