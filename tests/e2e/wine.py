"""The Windows program under Wine, run through the same scenarios as the
Linux one: clicks and keys go to its window through xdotool like any other,
and what the window shows is read by a small Windows program beside it
(tests/windows/driver.cpp), which asks the controls themselves.

Wine runs 64-bit (wine64 called directly) in a private prefix inside the
rig's folder, on the rig's X server and sound server. Its own console and
debug chatter is switched off.
"""

import os
import re
import select
import subprocess
import time
import wave

from desktop import TITLE, DriveError, wait_for
from form import CLIENT_SIZE, MENU, MENU_BAR, TEXTS, UNITS
from program import ProgramRun
from rig import popen
import wine_fonts

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"

def check(condition, message):
    if not condition:
        raise AssertionError(message)


def windows_path(path):
    """A Linux path as the Windows program sees it: through Wine's Z: drive."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Wine:
    """A private Wine prefix, set up once for the whole run."""

    def __init__(self, rig, build_dir):
        build_dir = os.path.abspath(build_dir)
        self.program = os.path.join(build_dir, "app", "win32", "velquora.exe")
        self.tools = os.path.join(build_dir, "tests", "windows")
        self.env = dict(rig.env)
        self.env.update({
            "WINEPREFIX": os.path.join(rig.root, "wine"),
            "WINEDEBUG": "-all",
            # No .NET or HTML engine to download: the programs need neither.
            "WINEDLLOVERRIDES": "mscoree,mshtml=",
            "WINEARCH": "win64",
        })
        self.log = open(os.path.join(rig.root, "wine.log"), "ab")
        self.driver = None
        try:
            r = subprocess.run([WINE, "wineboot", "-i"], env=self.env, stdin=subprocess.DEVNULL, stdout=self.log,
                               stderr=self.log, timeout=300)
            if r.returncode != 0:
                raise RuntimeError("wineboot failed with status %d" % r.returncode)
            wine_fonts.set_up(WINE, self.env, rig.root, self.log)
            self.warm_media_foundation(rig.root)
            # One driver for the whole run; it also keeps Wine's desktop process
            # up between runs of the program, which then start in well under a second.
            self.driver = Driver(self)
        except BaseException:
            self.close()
            raise

    def warm_media_foundation(self, root):
        """Wine's Media Foundation decodes through the host's GStreamer, which
        builds its plugin registry in the rig's fresh home on first use (some
        seconds, on no Windows): done here once, through velquora-render.exe
        on a short WAV, so that a scenario's first file measures the program."""
        render = os.path.join(self.tools, "..", "..", "platform", "audio", "velquora-render.exe")
        if not os.path.isfile(render):
            return
        wav = os.path.join(root, "warm.wav")
        with wave.open(wav, "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(44100)
            w.writeframes(bytes(4 * 4410))
        subprocess.run([WINE, render, windows_path(wav), windows_path(wav + ".out.wav")], env=self.env,
                       stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log, timeout=300)

    def tool(self, name):
        return os.path.join(self.tools, name + ".exe")

    def run_tool(self, name, *args, timeout=120):
        """Runs one of the test programs to its end; returns (status, output)."""
        r = subprocess.run([WINE, self.tool(name), *args], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=self.log, timeout=timeout)
        return r.returncode, r.stdout.decode("utf-8", "replace").replace("\r", "")

    def close(self):
        if self.driver is not None:
            self.driver.close()
        subprocess.run([WINESERVER, "-k"], env=self.env, stdout=self.log, stderr=self.log, timeout=30)
        self.log.close()


class Driver:
    """The driver program, fed one command per line."""

    def __init__(self, wine):
        self.proc = popen([WINE, wine.tool("velquora_driver"), "serve"], env=wine.env, stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=wine.log)
        self._serial = 0
        self._pending = b""
        if self._line(time.monotonic() + 120) != "ready":
            raise RuntimeError("the driver did not start")

    def _line(self, deadline):
        """The next line of output, None if none comes by the deadline. Read
        straight from the pipe: a buffered reader would hold lines that
        select() then never sees."""
        while b"\n" not in self._pending:
            ready, _, _ = select.select([self.proc.stdout], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                return None
            chunk = os.read(self.proc.stdout.fileno(), 65536)
            if not chunk:
                raise DriveError("the driver ended")
            self._pending += chunk
        line, self._pending = self._pending.split(b"\n", 1)
        return line.decode("utf-8", "replace").rstrip("\r")

    def ask(self, *args, timeout=30):
        """The command's output lines; DriveError when it fails."""
        ok, lines = self.try_ask(*args, timeout=timeout)
        if not ok:
            raise DriveError("driver %s: %s" % (" ".join(args), " / ".join(lines)))
        return lines

    def try_ask(self, *args, timeout=30):
        """(succeeded, output lines). An answer to an earlier command that
        came too late is read past."""
        self._serial += 1
        mine = "=%d " % self._serial
        self.proc.stdin.write(("\t".join((str(self._serial),) + args) + "\n").encode("utf-8"))
        self.proc.stdin.flush()
        lines = []
        deadline = time.monotonic() + timeout
        while True:
            line = self._line(deadline)
            if line is None:
                raise DriveError("the driver did not answer %r within %d s" % (args, timeout))
            if line.startswith(mine):
                return line == mine + "0", lines
            if line.startswith("="):
                lines = []          # the end of a late answer: what came before was its
            else:
                lines.append(line)

    def pairs(self, *args):
        """key=value output as a dict (rows and the like)."""
        return dict(line.split("=", 1) for line in self.ask(*args) if "=" in line)

    def close(self):
        try:
            self.proc.stdin.close()
            self.proc.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait(timeout=5)


class WinePlayer(ProgramRun):
    """One run of the Windows program, with the same reading and acting
    methods the scenarios use on the Linux player."""

    # Each read of the window is a round of messages through Wine's server,
    # which the program's audio thread waits on too: read less often.
    poll_interval = 0.1

    def __init__(self, suite, args=(), env=None):
        self.wine = suite.wine
        env = {**self.wine.env, **(env or {})}
        env["PATH"] = suite.bin_dir + os.pathsep + env["PATH"]
        super().__init__(suite, [WINE, self.wine.program, *[windows_path(a) for a in args]], env)
        self.driver = self.wine.driver
        # The window, or the end of a program that never shows one.
        wait_for(lambda: self.proc.poll() is not None or self.driver.try_ask("window")[0], 90, "the main window")
        if self.proc.poll() is not None:
            raise AssertionError("the program ended (status %d) without showing its window: %s"
                                 % (self.proc.returncode, self.output().strip()))
        self.driver.ask("wait", timeout=90)
        self.wid = wait_for(lambda: next(iter(self.desk.windows(name=TITLE)), None), 20,
                            "the main window on the X display")
        info = self.driver.pairs("window")
        x, y, w, h = (int(v) for v in info["client"].split())
        self.client_origin = (x, y)
        self.client_size = (w, h)
        self.title = info["title"]

    # -- reading -----------------------------------------------------------

    @staticmethod
    def native(path):
        return windows_path(path)

    def units(self):
        """name -> (class, (left, top, width, height), shown, text) of every control."""
        found = {}
        for line in self.driver.ask("units"):
            name, cls, left, top, width, height, shown, text = line.split("\t", 7)
            found[name] = (cls, (int(left), int(top), int(width), int(height)), shown == "shown", text)
        return found

    def menu_tree(self):
        """The menu's captions as paths, or None where they cannot be read
        from outside (under Wine)."""
        ok, lines = self.driver.try_ask("menu")
        return [tuple(line.split("\t")) for line in lines] if ok else None

    def check_form(self):
        """The window against the form: title, client area, each unit's
        place, class and text, the menu tree. The driver's own check
        compares the controls with the form table built into it."""
        check(self.title == TITLE, "window title %r" % self.title)
        check(self.client_size[0] >= CLIENT_SIZE[0] and self.client_size[1] >= CLIENT_SIZE[1],
              "client area %dx%d, the units need %dx%d" % (*self.client_size, *CLIENT_SIZE))
        self.suite.measure("client area", "%dx%d" % self.client_size)
        ok, report = self.driver.try_ask("layout")
        check(ok, "the controls differ from the form: %s" % "; ".join(l for l in report if l.startswith("FAIL")))
        now = self.units()
        misplaced = {n: now.get(n, (None, None))[1] for n, rect in UNITS.items()
                     if n not in now or now[n][1] != rect or not now[n][2]}
        check(not misplaced, "units not at their form positions: %r" % misplaced)
        wrong = {n: now[n][3] for n, t in TEXTS.items() if now[n][3] != t}
        check(not wrong, "unit texts differ from the form: %r" % wrong)
        self.check_labels_drawn()
        expected = []
        for top in MENU_BAR:
            expected.append((top,))
            for item in MENU[top]:
                expected.append((top, item))
                for sub in MENU.get(item, []):
                    expected.append((top, item, sub))
        tree = self.menu_tree()
        if tree is None:
            # The keyboard paths through it (文件 → 打开, 其他 → 关于我们 → …)
            # are taken by the dialog and link scenarios.
            self.suite.measure("menu captions", "not readable from another process here; used from the keyboard")
        else:
            check(tree == expected, "menu tree %r, expected %r" % (tree, expected))

    def screen(self, rect):
        """The pixels of a screen rectangle, as rows of (r, g, b)."""
        x, y, w, h = rect
        raw = subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "-depth", "8",
                              "ppm:-"], env=self.wine.env, capture_output=True, check=True, timeout=30).stdout
        # P6: magic, width, height, maximum, each ended by one blank, then the samples.
        header = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", raw)
        width, height = int(header.group(1)), int(header.group(2))
        data = raw[header.end():]
        return [[tuple(data[(row * width + col) * 3:(row * width + col) * 3 + 3]) for col in range(width)]
                for row in range(height)]

    def check_labels_drawn(self):
        """The transparent labels draw their text in their colours and
        nothing else: around the letters the window shows through."""
        # A spot of the client area no unit covers: the window's own background.
        background = self.screen((self.client_origin[0] + 780, self.client_origin[1] + 440, 1, 1))[0][0]
        for name, colour in (("透明标签1", (0, 255, 0)), ("透明标签3", (255, 80, 128)), ("透明标签2", (0, 0, 0))):
            pixels = [p for row in self.screen(self.unit_rect(name)) for p in row]
            inked = sum(1 for p in pixels if max(abs(a - b) for a, b in zip(p, colour)) <= 24)
            plain = sum(1 for p in pixels if p == background)
            self.suite.measure("%s: pixels in its colour, of the background" % name, (inked, plain))
            check(inked >= 20, "%s: no text drawn in %r" % (name, colour))
            check(plain >= len(pixels) // 2, "%s: the window's background does not show around the text" % name)

    def state(self):
        return self.driver.pairs("state")

    def caption(self):
        return self.state()["nowplaying"]

    def row_texts(self):
        s = self.state()
        return [s["row%d" % i] for i in range(int(s["rows"]))]

    def value(self, name):
        """(value, minimum, maximum) of the slider or the progress bar."""
        s = self.state()
        key = {"滑块条1": "slider", "进度条1": "progress"}[name]
        low, high = s[key + "-range"].split()
        return float(s[key]), float(low), float(high)

    def selection(self):
        return int(self.driver.ask("selection")[0])

    def dialogs(self):
        return self.driver.ask("dialogs")

    def menu_showing(self, _item):
        return self.driver.ask("menu-shown") == ["yes"]

    # -- acting ------------------------------------------------------------

    def select_row(self, row):
        x, y = (int(v) for v in self.driver.ask("where-row", str(row))[0].split())
        self.desk.click(x, y)
        wait_for(lambda: self.selection() == row, 3, "row %d to be selected" % row, self.poll_interval)

    def menu_path(self, *items):
        """Through the menu from the keyboard: F10 takes the menu bar, the
        arrows move along it and down each menu, Enter opens or chooses."""
        keys = ["F10"] + ["Right"] * MENU_BAR.index(items[0]) + ["Return"]
        for parent, item in zip(items, items[1:]):
            keys += ["Down"] * MENU[parent].index(item) + ["Return"]
        self.desk.run("xdotool", "key", "--clearmodifiers", "--delay", "150", *keys)

    def open_dialog(self):
        self.menu_path("文件", "打开")
        wait_for(lambda: self.driver.try_ask("dialog-filter", timeout=60)[0], 20, "the file dialog")
        return None

    def dialog_filters(self, _dialog):
        s = self.driver.pairs("dialog-filter")
        return [s["type%d" % i] for i in range(int(s["types"]))]

    def enter_path(self, _dialog, path):
        self.driver.ask("dialog-open", windows_path(path))

    def open_file(self, path, filter_description=None):
        dialog = self.open_dialog()
        if filter_description is not None:
            self.driver.ask("dialog-type", str(self.dialog_filters(dialog).index(filter_description)))
        self.enter_path(dialog, path)
