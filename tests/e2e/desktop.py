"""Driving the player from outside: the pointer and keyboard through xdotool,
the clipboard through xclip, and reading what the window shows through the
accessibility bus (AT-SPI)."""

import select
import subprocess
import time

from rig import popen, wait_until

TITLE = "Velquora Music Player"


class DriveError(AssertionError):
    """Something the user would see did not appear in time."""


def wait_for(predicate, timeout, what, interval=0.05):
    """The predicate's first true value; DriveError after `timeout` seconds."""
    return wait_until(predicate, timeout, what, step=interval, error=DriveError)


_pyatspi = None


def atspi():
    """pyatspi, imported once the rig's buses are in this process's environment."""
    global _pyatspi
    if _pyatspi is None:
        import pyatspi  # noqa: PLC0415 - needs DISPLAY and the session bus first
        _pyatspi = pyatspi
    return _pyatspi


class Node:
    """An accessible object read afresh on every access (no cached values)."""

    def __init__(self, acc):
        self.acc = acc

    def _fresh(self):
        try:
            self.acc.clear_cache()
        except Exception:  # noqa: BLE001 - an object that went away has nothing cached
            pass
        return self.acc

    @property
    def role(self):
        return self._fresh().getRoleName()

    @property
    def name(self):
        return self._fresh().name or ""

    @property
    def children(self):
        acc = self._fresh()
        out = []
        for i in range(acc.childCount):
            child = acc.getChildAtIndex(i)
            if child is not None:
                out.append(Node(child))
        return out

    def walk(self):
        yield self
        for child in self.children:
            yield from child.walk()

    def find_all(self, role=None, name=None, showing=None):
        out = []
        for n in self.walk():
            try:
                if role is not None and n.role != role:
                    continue
                if name is not None and n.name != name:
                    continue
                if showing is not None and n.showing != showing:
                    continue
            except Exception:  # noqa: BLE001 - an object that vanished while walking
                continue
            out.append(n)
        return out

    def find(self, role=None, name=None, showing=None):
        found = self.find_all(role, name, showing)
        return found[0] if found else None

    @property
    def extents(self):
        """(x, y, width, height) in screen coordinates."""
        e = self._fresh().queryComponent().getExtents(atspi().DESKTOP_COORDS)
        return (e.x, e.y, e.width, e.height)

    def _state(self, state):
        return self._fresh().getState().contains(state)

    @property
    def showing(self):
        return self._state(atspi().STATE_SHOWING)

    @property
    def selected(self):
        return self._state(atspi().STATE_SELECTED)

    @property
    def focused(self):
        return self._state(atspi().STATE_FOCUSED)

    @property
    def text(self):
        """The Text interface's contents, or the name when there is none."""
        acc = self._fresh()
        try:
            t = acc.queryText()
            return t.getText(0, t.characterCount)
        except NotImplementedError:
            return self.name

    @property
    def value(self):
        v = self._fresh().queryValue()
        return v.currentValue, v.minimumValue, v.maximumValue


class Desktop:
    """The X display of a rig, as a user at the keyboard and mouse sees it."""

    def __init__(self, rig):
        self.rig = rig
        self.env = rig.env
        self._pointer = None
        self._clipboard = None
        self._button_proc = None
        self._root = None

    # -- X ----------------------------------------------------------------

    def run(self, *argv, timeout=20, check=True):
        r = subprocess.run(list(argv), env=self.env, capture_output=True, text=True, timeout=timeout)
        if check and r.returncode != 0:
            raise DriveError("%s failed (%d): %s" % (" ".join(argv), r.returncode, r.stderr.strip()))
        return r.stdout

    def windows(self, name=None, pid=None):
        argv = ["xdotool", "search", "--onlyvisible"]
        if pid is not None:
            argv += ["--pid", str(pid)]
        argv += ["--name", name if name is not None else "."]
        r = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=20)
        return [int(w) for w in r.stdout.split()]

    def window_name(self, wid):
        return self.run("xdotool", "getwindowname", str(wid)).rstrip("\n")

    def active_window(self):
        r = subprocess.run(["xdotool", "getactivewindow"], env=self.env, capture_output=True, text=True,
                           timeout=20)
        return int(r.stdout) if r.returncode == 0 and r.stdout.strip() else None

    def geometry(self, wid):
        """(x, y, width, height) of a window's own area on the screen (without the frame)."""
        info = self.run("xwininfo", "-id", str(wid))
        vals = {}
        for line in info.splitlines():
            line = line.strip()
            for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                if line.startswith(key + ":"):
                    vals[key] = int(line.split(":")[1])
        return (vals["Absolute upper-left X"], vals["Absolute upper-left Y"], vals["Width"], vals["Height"])

    def frame_extents(self, wid):
        """(left, right, top, bottom) of the window manager's frame."""
        out = self.run("xprop", "-id", str(wid), "_NET_FRAME_EXTENTS")
        if "=" not in out:
            return (0, 0, 0, 0)
        return tuple(int(v) for v in out.split("=")[1].split(","))

    # -- pointer and keyboard ----------------------------------------------

    def move(self, x, y):
        x, y = int(x), int(y)
        if self._pointer == (x, y):
            # A synchronous move onto the spot the pointer already holds waits
            # for a motion event that never comes; step off it first.
            self.run("xdotool", "mousemove", str(x + 40 if x < 600 else x - 40), str(y + 40 if y < 500 else y - 40))
        self.run("xdotool", "mousemove", "--sync", str(x), str(y))
        self._pointer = (x, y)

    def _buttons(self):
        """A long-lived xdotool reading commands from a pipe: a button event
        goes out within a millisecond of the write, where starting a new
        xdotool takes 3-12 ms (and `xdotool click` lingers some 100 ms)."""
        if self._button_proc is None or self._button_proc.poll() is not None:
            self._button_proc = self.rig.track(popen(["xdotool", "-"], env=self.env, stdin=subprocess.PIPE,
                                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL))
        return self._button_proc

    def _button(self, action):
        """Presses or releases the first button, and returns once the X server
        has taken the event: the query that follows it on the same connection
        answers only after it, so nothing done next through another xdotool
        can overtake it. The query reads the root window's name: asking about
        the window under the pointer instead kills xdotool when that window
        goes away with the click (a menu closing)."""
        proc = self._buttons()
        proc.stdin.write(("%s 1\ngetwindowname %d\n" % (action, self._root_window())).encode())
        proc.stdin.flush()
        ready, _, _ = select.select([proc.stdout], [], [], 10)
        if not ready or not proc.stdout.readline():
            raise DriveError("xdotool did not confirm the %s" % action)

    def _root_window(self):
        if self._root is None:
            for line in self.run("xwininfo", "-root").splitlines():
                if "Window id:" in line:
                    self._root = int(line.split("Window id:")[1].split()[0], 16)
        return self._root

    def click(self, x, y):
        """Clicks at a screen point. Returns the monotonic time the button
        release (buttons act on release) was handed to xdotool, so a delay
        measured from it is at most a millisecond or so too long."""
        self.move(x, y)
        self._button("mousedown")
        time.sleep(0.03)
        t = time.monotonic()
        self._button("mouseup")
        return t

    def click_centre(self, extents):
        x, y, w, h = extents
        return self.click(x + w // 2, y + h // 2)

    def drag(self, x0, y0, x1, y1, steps=8):
        self.move(x0, y0)
        self._button("mousedown")
        try:
            for i in range(1, steps + 1):
                x = x0 + (x1 - x0) * i // steps
                y = y0 + (y1 - y0) * i // steps
                self.run("xdotool", "mousemove", "--sync", str(x), str(y))
                self._pointer = (x, y)
                time.sleep(0.02)
        finally:
            self._button("mouseup")
        return time.monotonic()

    def key(self, *keys):
        self.run("xdotool", "key", "--clearmodifiers", *keys)

    def paste(self, text):
        """Puts text on the clipboard and pastes it where the focus is (typing
        Chinese characters through xdotool drops them under load)."""
        self.release_clipboard()
        self._clipboard = popen(["xclip", "-selection", "clipboard", "-quiet", "-i"], env=self.env,
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._clipboard.stdin.write(text.encode("utf-8"))
        self._clipboard.stdin.close()
        wait_for(lambda: subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=self.env,
                                        capture_output=True, timeout=10).stdout == text.encode("utf-8"),
                 10, "the clipboard to hold the path")
        self.key("ctrl+v")

    def release_clipboard(self):
        if self._clipboard is not None:
            if self._clipboard.poll() is None:
                self._clipboard.terminate()
                self._clipboard.wait(timeout=5)
            self._clipboard = None

    # -- accessibility ------------------------------------------------------

    def application(self, pid, timeout=20):
        """The accessible application of a process."""
        def find():
            desktop = atspi().Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                try:
                    if app is not None and app.get_process_id() == pid:
                        return Node(app)
                except Exception:  # noqa: BLE001 - an application that is going away
                    continue
            return None
        return wait_for(find, timeout, "the program on the accessibility bus")
