#!/usr/bin/env python3
"""Closing the window while the sound device's open hangs ends the program
within a second.

The real program runs in the end-to-end suite's private X session and sound
server with device_fault_shim preloaded, which makes the device open never
return: blocked (open-hangs), then spinning (open-spins). A file is opened,
Play clicked, and once the program is inside the open the window is closed
as a user closes it (the window manager's close). Prints how long the process
took to end and how much processor it used meanwhile.

    exit_test.py --program BIN --shim LIB [--form-dump TOOL]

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
# The engine's own budget for the sound device at exit is 0.15 s.
BOUND_S = 3.0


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
        for fault in ("open-hangs", "open-spins"):
            mark = os.path.join(suite.work, fault + ".entered")
            suite.rig.env.update(LD_PRELOAD=os.path.abspath(args.shim), VELQUORA_DEVICE_FAULT=fault,
                                 VELQUORA_DEVICE_FAULT_MARK=mark)
            player = suite.launch()
            player.open_file(suite.mp3)
            player.click_unit("播放按钮")
            wait_for(lambda: os.path.exists(mark), 20, "the program inside the device open")
            time.sleep(0.5)
            cpu = cpu_seconds(player.proc.pid)
            time.sleep(1.0)
            cpu = cpu_seconds(player.proc.pid) - cpu
            closed = time.monotonic()
            suite.desk.run("wmctrl", "-i", "-c", hex(player.wid))
            status = player.exit_status(timeout=30)
            took = time.monotonic() - closed
            # Qt's accessibility bridge warns about the file dialog's table;
            # anything else (the audio libraries, the engine) counts.
            output = "".join(line for line in player.output().splitlines(True)
                             if not line.startswith("QAccessibleTable::"))
            print("%s: the program used %.0f%% of a core while stuck; after the window closed it ended in "
                  "%.2f s with status %s" % (fault, cpu * 100, took, status), flush=True)
            if status != 0 or took > BOUND_S:
                failed.append(fault)
            if output:
                print("  and printed: %r" % output, flush=True)
                failed.append(fault + " (printed)")
            player.close()
            suite.player = None
    finally:
        for key in ("LD_PRELOAD", "VELQUORA_DEVICE_FAULT", "VELQUORA_DEVICE_FAULT_MARK"):
            suite.rig.env.pop(key, None) if suite.rig else None
        suite.close()
    if failed:
        print("FAILED: %s" % ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
