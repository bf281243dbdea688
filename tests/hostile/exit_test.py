#!/usr/bin/env python3
"""The exit asked for ends the program within a few seconds, whatever its
orderly way out is stuck in.

The real program runs in the end-to-end suite's private X session and sound
server with a shim preloaded that makes one call on that way never return:
  - device_fault_shim: the device open (the sound server's connection,
    SDL's device open), blocked (open-hangs) or spinning (open-spins); a file is opened, Play clicked, and once the program is
    inside the open the window is closed as a user closes it (the window
    manager's close). The engine leaves the call behind within its exit
    budget: the program ends the orderly way and prints nothing. Prints how
    much processor it used meanwhile.
  - exit_fault_shim: Qt unmapping the window (unmap-hangs: the window's
    going, before the event loop ends), asked for by 退出按钮, by the window
    manager's close and by the media controls' Quit; the last flush of stdio
    (flush-hangs, after the player let its sound go). Nothing but the exit
    watchdog ends these: the program must say so on stderr.
Prints how long each process took to end.

    exit_test.py --program BIN --shim LIB --exit-shim LIB [--form-dump TOOL]

Exit status 0 when each run ended with status 0 within the bound, 77 (skip)
when the suite's tools are missing.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import argparse  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402

import run_e2e  # noqa: E402  (reads --program and --form-dump from the command line)
from desktop import wait_for  # noqa: E402

# A generous bound: it catches a program that does not end, not a slow one.
# The engine's own budget for the sound device at exit is 0.15 s; the exit
# watchdog's, for the whole exit, 0.9 s (bench/exit.py measures both).
BOUND_S = 10.0
WATCHDOG_SAID = "velquora: the exit had not finished after 0.9 s; ending the process\n"

# (fault, the shim's option, how the exit is asked for)
CASES = [
    ("open-hangs", "shim", "frame"),
    ("open-spins", "shim", "frame"),
    ("unmap-hangs", "exit_shim", "button"),
    ("unmap-hangs", "exit_shim", "frame"),
    ("unmap-hangs", "exit_shim", "quit"),
    ("flush-hangs", "exit_shim", "button"),
]
FAULT_VARIABLES = ("LD_PRELOAD", "VELQUORA_DEVICE_FAULT", "VELQUORA_DEVICE_FAULT_MARK", "VELQUORA_EXIT_FAULT",
                   "VELQUORA_EXIT_FAULT_MARK")


def cpu_seconds(pid):
    """User and system time of a process so far (from /proc)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--program", required=True)
    ap.add_argument("--form-dump")
    ap.add_argument("--shim", required=True)
    ap.add_argument("--exit-shim", required=True)
    args = ap.parse_args()
    missing = run_e2e.missing_packages()
    if missing:
        print("skipped: needs the Debian packages %s" % " ".join(missing))
        return 77
    suite = run_e2e.Suite(argparse.Namespace(windows=None, program=args.program,
                                             artifacts=tempfile.mkdtemp(prefix="velquora-exit-")))
    failed = []
    try:
        suite.start_rig()
        for fault, shim, how in CASES:
            name = "%s, %s" % (fault, how)
            mark = os.path.join(suite.work, "%s-%s.entered" % (fault, how))
            device = shim == "shim"
            # The shim for the program alone, not for the tools that drive it.
            suite.rig.env.update({"LD_PRELOAD": os.path.abspath(getattr(args, shim)),
                                  "VELQUORA_DEVICE_FAULT" if device else "VELQUORA_EXIT_FAULT": fault,
                                  "VELQUORA_DEVICE_FAULT_MARK" if device else "VELQUORA_EXIT_FAULT_MARK": mark})
            try:
                player = suite.launch()
            finally:
                for key in FAULT_VARIABLES:
                    suite.rig.env.pop(key, None)
            if device:
                player.open_file(suite.mp3)
                player.click_unit("播放按钮")
                wait_for(lambda: os.path.exists(mark), 20, "the program inside the device open")
                time.sleep(0.5)
                cpu = cpu_seconds(player.proc.pid)
                time.sleep(1.0)
                cpu = cpu_seconds(player.proc.pid) - cpu
                print("%s: the program used %.0f%% of a core while stuck" % (name, cpu * 100), flush=True)
            else:
                # The window painted and its media controls on the bus.
                wait_for(lambda: "velquora" in suite.desk.run("playerctl", "-l", check=False).split(), 20,
                         "the media controls on the session bus")
                time.sleep(0.3)
            asked = time.monotonic()
            if how == "frame":
                suite.desk.run("wmctrl", "-i", "-c", hex(player.wid))
            elif how == "button":
                asked = player.click_unit("退出按钮")
            else:
                # The media controls' Quit, sent as a desktop's media keys
                # daemon sends it: no reply waited for.
                suite.desk.run("dbus-send", "--session", "--type=method_call",
                               "--dest=org.mpris.MediaPlayer2.velquora", "/org/mpris/MediaPlayer2",
                               "org.mpris.MediaPlayer2.Quit")
            status = player.exit_status(timeout=BOUND_S + 20)
            took = time.monotonic() - asked
            # Qt's accessibility bridge warns about the file dialog's table;
            # anything else (the audio libraries, the engine) counts.
            output = "".join(line for line in player.output().splitlines(True)
                             if not line.startswith("QAccessibleTable::"))
            if status is None:
                print("%s: still running %.0f s after the exit was asked for" % (name, took), flush=True)
            else:
                print("%s: after the exit was asked for the program ended in %.2f s with status %s" % (
                    name, took, status), flush=True)
            if status != 0 or took > BOUND_S:
                failed.append(name)
            if not device and not os.path.exists(mark):
                print("  but it never reached the call made to hang", flush=True)
                failed.append(name + " (not stuck)")
            if output != ("" if device else WATCHDOG_SAID):
                print("  and printed: %r" % output, flush=True)
                failed.append(name + " (printed)")
            player.close()
            suite.player = None
    finally:
        suite.close()
    if failed:
        print("FAILED: %s" % ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
