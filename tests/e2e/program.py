"""What every run of a program under test has, whichever system it is built
for: its process and output, and the waiting, clicking and ending that do
not depend on how its window is read."""

import os
import subprocess
import time

from desktop import DriveError, wait_for
from form import UNITS
from rig import popen


class Unreadable(AssertionError):
    """A unit shows its text on screen but tells the accessibility bus nothing."""


class ProgramRun:
    """A started program. Subclasses set client_origin and provide
    row_texts() and caption()."""

    client_origin = (0, 0)
    poll_interval = 0.05      # seconds between reads while waiting for the window to change

    def __init__(self, suite, argv, env):
        self.suite = suite
        self.desk = suite.desk
        self.log_path = os.path.join(suite.work, "program-%d.log" % time.monotonic_ns())
        self._log = open(self.log_path, "wb")
        self.proc = popen(argv, env=env, cwd=suite.start_dir, stdin=subprocess.DEVNULL, stdout=self._log,
                          stderr=self._log)
        suite.rig.track(self.proc)
        suite.player = self   # ended and its output kept even if it never shows a window

    # -- reading -----------------------------------------------------------

    def _settled(self, read, expected, timeout, what):
        """What read() gives once it gives `expected`, or after the timeout."""
        try:
            wait_for(lambda: read() == expected, timeout, what, self.poll_interval)
        except DriveError:
            pass
        return read()

    def wait_rows(self, expected, timeout=3.0):
        return self._settled(self.row_texts, expected, timeout, "the playlist rows")

    def wait_caption(self, expected, timeout=3.0):
        return self._settled(self.caption, expected, timeout, "the caption")

    def check_caption(self, expected, what):
        """The now-playing caption reads `expected`. A caption that cannot be
        read at all fails the scenario at its end, so that the scenario's other
        checks still run and report."""
        try:
            caption = self.wait_caption(expected)
        except Unreadable as e:
            self.suite.defer(str(e))
            return
        if caption != expected:
            raise AssertionError("%s: the caption reads %r, expected %r" % (what, caption, expected))

    def output(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    # -- acting ------------------------------------------------------------

    def unit_rect(self, name):
        """Where the form puts a unit, on the screen."""
        left, top, w, h = UNITS[name]
        return (self.client_origin[0] + left, self.client_origin[1] + top, w, h)

    def click_unit(self, name):
        """Clicks the middle of a unit at its form position; returns the time of the click."""
        x, y, w, h = self.unit_rect(name)
        return self.desk.click(x + w // 2, y + h // 2)

    def exit_status(self, timeout=10.0):
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=5)
        self._log.close()
