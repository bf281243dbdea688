#!/usr/bin/env python3
"""End-to-end suite: starts the built player exactly as a user would, in a
private X session with real (null-sink) sound, drives it with the pointer and
keyboard, and checks what a person would see and hear.

    run_e2e.py --program build/bin/velquora --artifacts DIR \
               [--website URL] [--forum URL] [--only NAME ...] [--form-dump TOOL]
    run_e2e.py --windows BUILD_DIR ...    the Windows program (x86_64) under wine64

Exit status 0 when every scenario passed. A failed scenario
leaves a screenshot, the sound recorded during it and the program's output in
the artifacts folder. The window's expected layout is read from the form
table through the build's velquora_form_dump (see form.py).
"""

import argparse
import fcntl
import importlib.util
import json
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

sys.dont_write_bytecode = True     # leave no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import form  # noqa: E402

# The window's layout comes from the build's form dump tool, read on first use.
form.use(form.tool_for(sys.argv[1:]))

import fixtures  # noqa: E402
import sound  # noqa: E402
from desktop import TITLE, Desktop, DriveError, wait_for  # noqa: E402
from form import CLIENT_SIZE, FILTERS, MENU, MENU_BAR, NOT_CHOSEN, TEXTS, UNITS  # noqa: E402
from program import ProgramRun, Unreadable  # noqa: E402
from rig import RATE, Rig, RigError  # noqa: E402
import wine  # noqa: E402

# -- what it must sound like -------------------------------------------------

# The slider's position at start; the player starts at the level it stands
# for, before the slider is first moved.
SLIDER_START = 50
# How soon a click is heard is measured and printed here; its targets (100 ms
# to sound, 50 ms to silence) are held in bench/latency.py, over many runs.
# Here a click only has to do what it does, well inside these limits:
START_LIMIT_S = 1.5             # click on Play or Pause (resume) to sound
SETTLE_LIMIT_S = 1.0            # click on Pause or Stop to silence
# A sound server that answers again to the tone heard, with no click: the
# engine tries the device once a second, and on a loaded machine a server
# just started takes a while to take a stream. Generous: a correctness bound.
RECOVERY_LIMIT_S = 12.0
SILENT_DB = -70.0               # the null sink's floor is digital silence


def volume_gain_db(position):
    """The volume taper: the gain in dB at a slider position (0 mutes)."""
    if position <= 0:
        return -math.inf
    return 60.0 * math.log10(position / 100.0)     # cubic: 10 -> -60 dB, 50 -> -18 dB


# A sine of the fixture's amplitude at the slider's starting level.
TONE_LEVEL_DB = sound.db(fixtures.TONE_AMPLITUDE / math.sqrt(2.0)) + volume_gain_db(SLIDER_START)
LEVEL_TOLERANCE_DB = 1.0


# -- one run of the program ----------------------------------------------------

class Player(ProgramRun):
    """One run of the program under test, started as a user starts it."""

    def __init__(self, suite, args=()):
        env = dict(suite.rig.env)
        env["PATH"] = suite.bin_dir + os.pathsep + env["PATH"]
        env["BROWSER"] = os.path.join(suite.bin_dir, "xdg-open")
        super().__init__(suite, [suite.program, *args], env)
        self.app = self.desk.application(self.proc.pid)
        self.frame = wait_for(lambda: self.app.find(role="frame", name=TITLE, showing=True), 20,
                              "the main window on the accessibility bus")
        self.wid = wait_for(lambda: self._main_window_id(), 20, "the main window on the X display")
        # The client area is the window's central widget, just below the menu bar.
        self.menubar = wait_for(lambda: self.frame.find(role="menu bar"), 5, "the menu bar")
        x, y, w, h = self.desk.geometry(self.wid)
        mb = self.menubar.extents
        self.client_origin = (x, mb[1] + mb[3])
        self.window_geometry = (x, y, w, h)

    def _main_window_id(self):
        for wid in self.desk.windows(pid=self.proc.pid):
            if self.desk.window_name(wid) == TITLE:
                return wid
        return None

    # -- reading -----------------------------------------------------------

    @staticmethod
    def native(path):
        """A path as the program shows it."""
        return path

    def check_form(self):
        """The window against the form: title, client area below the menu
        bar, each unit's place and text, the menu tree (read without opening it)."""
        check(self.desk.window_name(self.wid) == TITLE, "window title %r" % self.desk.window_name(self.wid))
        x, y, w, h = self.window_geometry
        mb = self.menubar.extents
        check((w, y + h - (mb[1] + mb[3])) == CLIENT_SIZE,
              "client area %dx%d below the menu bar, expected %dx%d" % (w, y + h - mb[1] - mb[3], *CLIENT_SIZE))
        check(mb[1] == y, "the menu bar is not at the top of the window")
        misplaced = [name for name in UNITS if self.unit(name) is None]
        check(not misplaced, "units not at their form positions: %s" % ", ".join(misplaced))
        texts = {}
        for name in TEXTS:
            try:
                texts[name] = self.unit_text(name)
            except Unreadable as e:
                self.suite.defer(str(e))
        wrong = {name: text for name, text in texts.items() if text != TEXTS[name]}
        check(not wrong, "unit texts differ from the form: %r" % wrong)
        tops = [n.name for n in self.menubar.children if n.role == "menu item"]
        check(tops == MENU_BAR, "menu bar %r" % tops)
        for parent, children in MENU.items():
            node = self.app.find(role="menu item", name=parent)
            check(node is not None, "no menu %s" % parent)
            popups = [c for c in node.children if c.role == "popup menu"]
            found = [c.name for c in popups[0].children] if popups else []
            check(found == children, "menu %s holds %r, expected %r" % (parent, found, children))

    def value(self, name):
        """(value, minimum, maximum) of the slider or the progress bar."""
        return self.unit(name).value

    def menu_showing(self, item):
        return any(n.showing and n.extents[2] > 0 for n in self.app.find_all(role="menu item", name=item))

    def unit(self, name):
        """The accessible object that sits exactly where the form puts the unit."""
        rect = self.unit_rect(name)
        for n in self.frame.walk():
            try:
                if n.role not in ("frame", "menu bar", "menu item", "popup menu", "menu") and n.extents == rect:
                    return n
            except Exception:  # noqa: BLE001 - an object that vanished while walking
                continue
        return None

    def unit_text(self, name):
        n = self.unit(name)
        if n is None:
            raise AssertionError("%s is not at its form position %s" % (name, self.unit_rect(name)))
        text = n.text if n.role in ("text", "label") else n.name
        if not text and n.role in ("filler", "panel", "unknown"):
            raise Unreadable("%s tells assistive technology nothing: a %s with no name or text, so neither "
                                 "a screen reader nor this suite can read it" % (name, n.role))
        return text

    def caption(self):
        return self.unit_text("透明标签1")

    def rows(self):
        lst = self.unit("列表框1")
        if lst is None:
            raise AssertionError("the playlist box is not at its form position")
        return [c for c in lst.children if c.role in ("list item", "table cell")]

    def row_texts(self):
        return [r.name for r in self.rows()]

    def dialogs(self):
        """Windows of the program other than the main window, and accessible
        dialogs or alerts it shows."""
        others = [w for w in self.desk.windows(pid=self.proc.pid) if w != self.wid]
        for role in ("dialog", "alert", "file chooser"):
            others += self.app.find_all(role=role, showing=True)
        return others

    # -- acting ------------------------------------------------------------

    def menu_path(self, *items):
        """Clicks through the menu bar: the top item, then each item in turn."""
        top = wait_for(lambda: self.menubar.find(role="menu item", name=items[0]), 5, "menu " + items[0])
        self.desk.click_centre(top.extents)
        for item in items[1:]:
            def shown(text=item):
                for n in self.app.find_all(role="menu item", name=text):
                    try:
                        if n.showing and n.extents[2] > 0 and n.extents[0] >= 0:
                            return n
                    except Exception:  # noqa: BLE001
                        continue
                return None
            node = wait_for(shown, 5, "menu item " + item)
            self.desk.click_centre(node.extents)

    def open_dialog(self):
        self.menu_path("文件", "打开")
        dialog = wait_for(lambda: self.app.find(role="dialog", showing=True), 10, "the file dialog")
        entry = wait_for(lambda: next((n for n in dialog.find_all(role="text") if n.focused), None), 5,
                         "the focused file name box")
        # Keys go to the window that has the input focus: the dialog's, once
        # the window manager has handed it over.
        wait_for(lambda: self.desk.active_window() not in (None, self.wid) and
                 self.desk.active_window() in self.desk.windows(pid=self.proc.pid), 5,
                 "the file dialog to take the keyboard")
        return dialog, entry

    def select_row(self, row):
        self.desk.click_centre(self.rows()[row].extents)
        wait_for(lambda: self.rows()[row].selected, 3, "row %d to be selected" % row)

    def dialog_filters(self, dialog):
        return self.filter_box(dialog[0])[1]

    def enter_path(self, dialog, path):
        """Pastes the path into the file name box and confirms it with Enter."""
        entry = dialog[1]
        self.desk.paste(path)
        try:
            wait_for(lambda: entry.text == path, 3, "the path in the file name box")
        except DriveError:
            # Input that never arrived (the text stays as it was) is pasted
            # once more, as a person would; it is counted, never hidden.
            self.suite.measure("paste repeated; the name box held", repr(entry.text))
            self.desk.key("ctrl+a")
            self.desk.key("ctrl+v")
            wait_for(lambda: entry.text == path, 3, "the path in the file name box")
        self.desk.release_clipboard()
        self.desk.key("Return")
        wait_for(lambda: not self.app.find_all(role="dialog", showing=True), 10, "the file dialog to close")

    def filter_box(self, dialog):
        for combo in dialog.find_all(role="combo box"):
            items = [c.name for c in combo.walk() if c.role == "list item"]
            if any(i.startswith("Velquora") for i in items):
                return combo, items
        raise AssertionError("the file dialog has no file type list with the player's filter")

    def choose_filter(self, dialog, description):
        combo, _ = self.filter_box(dialog)
        self.desk.click_centre(combo.extents)

        def item():
            for n in combo.walk():
                if n.role == "list item" and n.name == description and n.showing and n.extents[2] > 0:
                    return n
            return None
        self.desk.click_centre(wait_for(item, 5, "the filter " + description).extents)
        wait_for(lambda: combo.name == description, 5, "the filter to be chosen")

    def open_file(self, path, filter_description=None):
        """文件 → 打开, the path pasted into the name box, Enter."""
        dialog, entry = self.open_dialog()
        if filter_description is not None:
            self.choose_filter(dialog, filter_description)
            entry = wait_for(lambda: next((n for n in dialog.find_all(role="text")), None), 5, "the name box")
            self.desk.click_centre(entry.extents)
        self.enter_path((dialog, entry), path)

# -- listening -----------------------------------------------------------------

class DecodingFellBehind(AssertionError):
    """The program itself ran out of decoded sound while playing."""


class OutputRanDry(AssertionError):
    """Too little of a stretch to be measured was free of the output running dry."""


class Ears:
    """Listens to the recording. Where a tone is measured (its pitch, level or
    smoothness), the output running dry is left out: on a machine that loses
    its processor now and then, the sound server cuts to digital silence and
    back, which says nothing about the program. What the program does at a
    click (fades, silence, start) is heard as it is."""

    SHORTEST_TONE = 0.04    # seconds of gap-free tone a pitch needs

    def __init__(self, recorder):
        self.rec = recorder

    def channels(self, t0, t1):
        return self.rec.segment(t0, t1)

    def level(self, t0, t1):
        left, right = self.channels(t0, t1)
        return sound.rms_db(left), sound.rms_db(right)

    def gaps(self, t0, t1):
        """(start, end) in seconds after t0 of each time the output ran dry."""
        left, right = self.channels(t0, t1)
        return [(a / RATE, b / RATE) for a, b in sound.merged_spans(left, right)]

    def _pieces(self, t0, t1, length):
        """Both channels and the stretches between dry spells; OutputRanDry
        unless length(stretches) leaves enough tone to measure."""
        left, right = self.channels(t0, t1)
        pieces = sound.pieces(len(left), sound.merged_spans(left, right))
        if length(pieces) < self.SHORTEST_TONE * RATE:
            raise OutputRanDry("the output ran dry through most of %.2f s of tone: nothing to measure"
                               % (t1 - t0))
        return left, right, pieces

    def tone(self, t0, t1):
        """(left, right) of the longest stretch between t0 and t1 in which the
        output did not run dry."""
        left, right, pieces = self._pieces(t0, t1, lambda ps: max((b - a for a, b in ps), default=0))
        a, b = max(pieces, key=lambda p: p[1] - p[0])
        return left[a:b], right[a:b]

    def tone_level(self, t0, t1):
        """The level of each channel between t0 and t1, where the output did not run dry."""
        left, right, pieces = self._pieces(t0, t1, lambda ps: sum(b - a for a, b in ps))
        return (sound.rms_db([s for a, b in pieces for s in left[a:b]]),
                sound.rms_db([s for a, b in pieces for s in right[a:b]]))

    def onset(self, t_click, limit=1.5, threshold_db=-40.0):
        """Seconds from t_click to the first sound, or None if nothing within limit."""
        left, _ = self.channels(t_click, t_click + limit)
        i = sound.first_sound(left, threshold_db)
        return None if i is None else i / RATE

    def silence_after(self, t_click, limit=1.0, threshold_db=SILENT_DB):
        """Seconds from t_click until the sound has died away for good (within limit)."""
        left, right = self.channels(t_click, t_click + limit)
        end = max(sound.last_sound(left, threshold_db), sound.last_sound(right, threshold_db))
        return end / RATE

    def level_after_silence(self, t_click, gone, span=0.4):
        """The loudest level (dB) in the `span` seconds after the sound that
        followed t_click died away `gone` seconds on (from silence_after),
        once they have been heard. On a loaded machine a fade may end well
        after the click, so the window starts where the silence did."""
        quiet = t_click + gone + 0.01
        time.sleep(max(0.0, quiet + span - time.monotonic()))
        return max(self.level(quiet, quiet + span))

    def frequency(self, t0, t1, low=200.0, high=1000.0):
        left, _ = self.tone(t0, t1)
        return sound.dominant_frequency(left, low, high)


# -- the suite -----------------------------------------------------------------

SCENARIOS = []
BOTH = ("linux", "windows")
MAX_ATTEMPTS = 3      # for a scenario whose failed attempts heard the output run dry


def scenario(fn=None, *, platforms=BOTH, timed=True):
    """Registers a scenario for the programs it applies to. `timed=False`:
    it measures no latency and hears no tone (a silence checked, at most), so
    it may share the processor with other tests (--group untimed)."""
    def register(f):
        f.platforms = platforms
        f.timed = timed
        SCENARIOS.append(f)
        return f
    return register(fn) if fn is not None else register


class Suite:
    def __init__(self, args):
        self.args = args
        self.platform = "windows" if args.windows else "linux"
        self.program = os.path.abspath(args.program) if args.program else None
        self.wine = None
        self.artifacts = os.path.abspath(args.artifacts)
        self.work = tempfile.mkdtemp(prefix="velquora-e2e-files-")
        # The files live in a folder whose name has Chinese characters and spaces.
        self.media_dir = os.path.join(self.work, "我的 音乐 文件夹")
        self.start_dir = os.path.join(self.work, "起始")
        self.bin_dir = os.path.join(self.work, "bin")
        for d in (self.media_dir, self.start_dir, self.bin_dir):
            os.makedirs(d)
        self.browser_log = os.path.join(self.work, "browser.log")
        fixtures.make_fake_browser(self.bin_dir, self.browser_log)
        self.mp3 = fixtures.make_tone_mp3(self.media_dir, "正弦 440 赫兹.mp3")
        self.midi = fixtures.make_midi(self.media_dir, "长音 A4.mid")
        self.noise = fixtures.make_noise_file(self.media_dir, "坏 文件.mp3")
        self.format_files = {}       # kind -> path, made by format_file() on first use
        self.rig = None
        self.desk = None
        self.ears = None
        self.player = None
        self.measurements = []       # (scenario, attempt, what, value)
        self.retried = []            # scenarios run again after the output ran dry, once per retry
        self.dry_runs = []           # how often the output ran dry, per attempt
        self.current = (None, 0)     # the scenario running, and which attempt
        self.deferred = []

    def start_rig(self):
        self.rig = Rig(log_path=os.path.join(self.work, "rig.log")).start()
        for key in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
            os.environ[key] = self.rig.env[key]
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        self.desk = Desktop(self.rig)
        self.ears = Ears(self.rig.recorder)
        if self.platform == "windows":
            self.wine = wine.Wine(self.rig, self.args.windows)

    def format_file(self, kind):
        """The tone file of fixtures.FORMAT_TONES[kind], made on first use."""
        if kind not in self.format_files:
            self.format_files[kind] = fixtures.make_format_tone(self.media_dir, kind)
        return self.format_files[kind]

    def launch(self, args=(), wine_env=None):
        """The program; on Windows `wine_env` adds to Wine's environment."""
        return wine.WinePlayer(self, args, wine_env) if self.platform == "windows" else Player(self, args)

    def defer(self, message):
        if message not in self.deferred:
            self.deferred.append(message)

    def measure(self, what, value):
        self.measurements.append(self.current + (what, value))
        print("    %s: %s" % (what, value), flush=True)

    def run(self, only, repeat=1, group="all"):
        # Evidence of an earlier run would only mislead.
        os.makedirs(self.artifacts, exist_ok=True)
        for entry in os.listdir(self.artifacts):
            if entry.endswith((".png", ".wav", ".log")):
                os.remove(os.path.join(self.artifacts, entry))
        results = []
        chosen = [fn for fn in SCENARIOS if (not only or fn.__name__ in only) and self.platform in fn.platforms
                  and group in ("all", "timed" if fn.timed else "untimed")]
        if self.args.order and os.path.exists(self.args.order):
            # Lanes: the longest scenarios of the last run first, so that the
            # lanes end close together; new ones count as long.
            with open(self.args.order, encoding="utf-8") as f:
                took = json.load(f)
            chosen.sort(key=lambda fn: -took.get(fn.__name__, math.inf))
        durations = {}
        for number, fn in self.claimed(chosen * repeat):
            name = fn.__name__
            tag = name if number < len(chosen) else "%s.%d" % (name, number // len(chosen) + 1)
            print("-- %s" % name, flush=True)
            # The output running dry under a passing load spike (on a shared
            # virtual machine the processor is taken away now and then) is
            # not what any scenario tests. Tone measurements leave it out
            # (Ears); where it falls on what a check listens to (the moment
            # of a click, say), a failed attempt whose recording holds such a
            # gap is run again, up to twice, and said so. A fault of the
            # program fails every time; each failed attempt's evidence is kept.
            for attempt in range(1, MAX_ATTEMPTS + 1):
                self.current = (name, attempt)
                outcome, started, fault = self.attempt(fn)
                ended = time.monotonic()
                if outcome != "ok" or self.args.keep_all:
                    self.keep_evidence(tag if attempt == 1 else "%s-%d" % (tag, attempt), started)
                self.end_player()
                gaps = self.underruns_between(started, ended)
                self.dry_runs.append(len(gaps))
                self.measurements.append((name, attempt, "outcome", outcome))
                self.measurements.append((name, attempt, "output ran dry (times)", len(gaps)))
                if outcome == "ok":
                    if gaps:
                        print("   (the output ran dry %d times, at %s s)" % (len(gaps), gaps), flush=True)
                    break
                if not gaps or attempt == MAX_ATTEMPTS or isinstance(fault, DecodingFellBehind):
                    break
                print("   the output ran dry during this attempt (at %s s): again" % gaps, flush=True)
                self.retried.append(name)
            self.end_player()
            print("   %s (%.1f s)" % (outcome, time.monotonic() - started), flush=True)
            results.append((name, outcome))
            durations[name] = round(time.monotonic() - started, 1)
        with open(os.path.join(self.artifacts, "durations.json"), "w", encoding="utf-8") as f:
            json.dump(durations, f)
        return results

    def claimed(self, scenarios):
        """(number, scenario) for each scenario this run is to play: all of
        them, or in a lane, the next one no other lane has taken yet, so
        that the lanes end close together whatever each scenario takes."""
        if not self.args.queue:
            yield from enumerate(scenarios)
            return
        while True:
            with open(self.args.queue, "r+", encoding="ascii") as queue:
                fcntl.flock(queue, fcntl.LOCK_EX)
                number = int(queue.read() or 0)
                queue.seek(0)
                queue.truncate()
                queue.write(str(number + 1))
            if number >= len(scenarios):
                return
            yield number, scenarios[number]

    def attempt(self, fn):
        started = time.monotonic()
        self.deferred = []
        fault = None
        try:
            fn(self)
            if self.deferred:
                raise AssertionError("; ".join(self.deferred))
            self.check_decoding_kept_up()
            outcome = "ok"
        except Exception as e:  # noqa: BLE001 - every failure is reported, then the next scenario runs
            outcome = "FAILED"
            fault = e
            traceback.print_exc()
            if not isinstance(e, DecodingFellBehind):
                try:
                    self.check_decoding_kept_up()
                except DecodingFellBehind as behind:     # the program's own, whatever else was heard
                    fault = behind
                    print("   and: %s" % behind, flush=True)
        finally:
            self.desk.release_clipboard()
        return outcome, started, fault

    def check_decoding_kept_up(self):
        """The program says on stderr when its playing ran ahead of its
        decoding: silence it made itself, which no dry spell of the sound
        server excuses."""
        if self.player is None:
            return
        said = [line for line in self.player.output().splitlines() if "ran ahead of decoding" in line]
        if said:
            raise DecodingFellBehind("the program's playing ran ahead of its decoding: %s" % said[-1])

    def end_player(self):
        if self.player is not None:
            self.player.close()
            self.player = None

    def underruns_between(self, started, ended):
        """Seconds into the attempt at which the recording cuts to digital
        silence and back at full level."""
        return [round(a, 2) for a, _ in self.ears.gaps(started, ended)]

    def keep_evidence(self, name, started):
        try:
            self.rig.screenshot(os.path.join(self.artifacts, name + ".png"))
        except Exception as e:  # noqa: BLE001
            print("   (no screenshot: %s)" % e)
        try:
            self.rig.recorder.save_since(os.path.join(self.artifacts, name + ".wav"), started - 0.5)
        except Exception as e:  # noqa: BLE001
            print("   (no recording: %s)" % e)
        if self.player is not None:
            shutil.copy(self.player.log_path, os.path.join(self.artifacts, name + ".log"))

    def close(self):
        if self.player is not None:
            self.player.close()
        if self.wine is not None:
            self.wine.close()
        if self.rig is not None:
            self.rig.close()
        shutil.rmtree(self.work, ignore_errors=True)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def check_playing_tone(suite, t_click, freq, what):
    """After a click that starts the tone: sound (how soon is measured), at
    the expected pitch; returns its level in each channel."""
    ears = suite.ears
    latency = ears.onset(t_click, limit=START_LIMIT_S)
    check(latency is not None, "%s: nothing was heard within %.1f s of the click" % (what, START_LIMIT_S))
    suite.measure("%s latency (ms)" % what, round(latency * 1000, 1))
    t0 = t_click + latency + 0.15
    heard = ears.frequency(t0, t0 + 0.2)
    check(abs(heard - freq) < 3.0, "%s: heard %.1f Hz, expected %.0f Hz" % (what, heard, freq))
    return ears.tone_level(t0, t0 + 0.2)


# -- scenarios -----------------------------------------------------------------

@scenario(timed=False)
def start_state(suite):
    """The window as it comes up: title, size, every unit where the form puts
    it with its text, the menu tree, an empty playlist, the slider at 50, and
    no sound."""
    p = suite.launch()
    p.check_form()
    p.check_caption(NOT_CHOSEN, "at start")
    check(p.row_texts() == [], "the playlist starts with rows %r" % p.row_texts())
    value = p.value("滑块条1")
    check(value == (float(SLIDER_START), 0.0, 100.0), "slider (value, minimum, maximum) = %r" % (value,))
    t = time.monotonic()
    level = max(suite.ears.level(t - 0.5, t))
    check(level < SILENT_DB, "sound at start (%.1f dB)" % level)


@scenario
def open_then_play(suite):
    """Opening a file in a Chinese folder plays nothing yet; Play sounds 440 Hz
    at the file's level (how soon is measured) and writes the full path into the one
    playlist row and the caption."""
    p = suite.launch()
    dialog = p.open_dialog()
    entries = p.dialog_filters(dialog)
    check(entries == FILTERS, "the file type list reads %r" % entries)
    p.enter_path(dialog, suite.mp3)
    time.sleep(0.8)
    t = time.monotonic()
    level = max(suite.ears.level(t - 0.7, t))
    check(level < SILENT_DB, "something sounds after opening, before Play (%.1f dB)" % level)
    check(p.row_texts() == [], "opening changed the playlist")
    p.check_caption(NOT_CHOSEN, "after opening, before Play")

    progress = p.value("进度条1")
    t_click = p.click_unit("播放按钮")
    left, right = check_playing_tone(suite, t_click, fixtures.TONE_FIRST_HZ, "play")
    suite.measure("play level L/R (dBFS)", (round(left, 2), round(right, 2)))
    check(abs(left - TONE_LEVEL_DB) <= LEVEL_TOLERANCE_DB and abs(right - TONE_LEVEL_DB) <= LEVEL_TOLERANCE_DB,
          "level L %.1f R %.1f dB, expected %.1f dB" % (left, right, TONE_LEVEL_DB))
    shown = p.native(suite.mp3)
    rows = p.wait_rows([shown])
    check(rows == [shown], "playlist rows %r, expected the one path %r" % (rows, shown))
    p.check_caption(shown, "after Play")
    check(p.value("进度条1") == progress, "the progress bar moved: %r, then %r" % (progress, p.value("进度条1")))


@scenario
def pause_resume_stop(suite):
    """Pause silences without a click (how soon is measured); Pause again
    resumes where it was; Stop silences; Pause after Stop plays from the start."""
    p = suite.launch()
    ears = suite.ears
    p.open_file(suite.mp3)
    t_play = p.click_unit("播放按钮")
    check(ears.onset(t_play) is not None, "Play did not start the tone")
    # Into the second part of the file, where the tone is 660 Hz.
    time.sleep(max(0.0, t_play + fixtures.TONE_SWITCH_S + 0.6 - time.monotonic()))

    t_pause = p.click_unit("暂停按钮")
    left, right = ears.channels(t_pause - 0.3, t_pause - 0.05)
    steady = sound.largest_step_between(left, sound.merged_spans(left, right))
    gone = ears.silence_after(t_pause, limit=SETTLE_LIMIT_S + 0.1)
    # A click when pausing is in the fade-out (about 11 ms) that ends where
    # the silence begins, or at its end; the tone before it is not the pause's.
    left, right = ears.channels(t_pause + gone - 0.04, t_pause + gone + 0.02)
    around = sound.largest_step_between(left, sound.merged_spans(left, right))
    suite.measure("pause to silence (ms)", round(gone * 1000, 1))
    suite.measure("pause step / steady step", round(around / steady, 2) if steady else None)
    check(gone <= SETTLE_LIMIT_S, "sound went on %.0f ms after Pause" % (gone * 1000))
    check(around <= 2.0 * steady, "a click when pausing: a step of %.3f against the tone's %.3f" % (around, steady))
    check(ears.level_after_silence(t_pause, gone) < SILENT_DB, "sound again while paused")

    t_resume = p.click_unit("暂停按钮")
    check_playing_tone(suite, t_resume, fixtures.TONE_LATER_HZ, "resume")
    # A click when resuming is where the sound comes back: a missing fade-in
    # at its first sample, a wrong one by its end (the fade is about 11 ms).
    # A step further on is not the resume's (on a loaded machine a dropout
    # can break the tone anywhere).
    back = t_resume + ears.onset(t_resume, limit=START_LIMIT_S)
    left, right = ears.channels(back - 0.02, back + 0.06)
    step = sound.largest_step_between(left, sound.merged_spans(left, right))
    suite.measure("resume step / steady step", round(step / steady, 2))
    check(step <= 2.0 * steady, "a click when resuming: a step of %.3f against the tone's %.3f, %.1f ms after the "
          "sound came back" % (step, steady, (sound.step_index(left) / RATE - 0.02) * 1000))

    time.sleep(0.3)
    t_stop = p.click_unit("停止按钮")
    gone = ears.silence_after(t_stop, limit=SETTLE_LIMIT_S + 0.1)
    suite.measure("stop to silence (ms)", round(gone * 1000, 1))
    check(gone <= SETTLE_LIMIT_S, "sound went on %.0f ms after Stop" % (gone * 1000))
    check(ears.level_after_silence(t_stop, gone) < SILENT_DB, "sound again after Stop")

    # Pause after Stop: not playing, so it plays from where the player stands,
    # which after Stop is the start (440 Hz, not the 660 Hz it stopped in).
    t_again = p.click_unit("暂停按钮")
    check_playing_tone(suite, t_again, fixtures.TONE_FIRST_HZ, "pause after stop")
    check(p.row_texts() == [p.native(suite.mp3)], "the transport buttons changed the playlist: %r" % p.row_texts())


@scenario
def volume_slider(suite):
    """Before the slider is touched the tone plays at the level its position
    stands for; dragging it to about 10 lowers the level by the taper's
    amount, the same in both channels."""
    p = suite.launch()
    ears = suite.ears
    p.open_file(suite.mp3)
    t_play = p.click_unit("播放按钮")
    check(ears.onset(t_play) is not None, "Play did not start the tone")
    time.sleep(0.5)
    t = time.monotonic()
    before = ears.tone_level(t - 0.3, t)
    suite.measure("level before the slider was touched L/R (dBFS)", (round(before[0], 2), round(before[1], 2)))
    check(abs(before[0] - TONE_LEVEL_DB) <= LEVEL_TOLERANCE_DB and abs(before[1] - TONE_LEVEL_DB) <= LEVEL_TOLERANCE_DB,
          "level L %.1f R %.1f dB before the slider was touched, expected %.1f dB" % (*before, TONE_LEVEL_DB))
    left, top, width, height = p.unit_rect("滑块条1")
    # The handle sits in the middle at 50; drag it to a tenth of the way.
    t_drag = suite.desk.drag(left + width // 2, top + height // 2, left + width // 10 + 4, top + height // 2)
    position = p.value("滑块条1")[0]
    suite.measure("slider position after the drag", position)
    check(5 <= position <= 15, "the slider stands at %s after dragging it to about 10" % position)
    time.sleep(0.4)
    after = ears.tone_level(t_drag + 0.2, t_drag + 0.4)
    drop = (before[0] - after[0], before[1] - after[1])
    expected = volume_gain_db(SLIDER_START) - volume_gain_db(position)
    suite.measure("level drop L/R (dB), expected", (round(drop[0], 2), round(drop[1], 2), round(expected, 2)))
    check(abs(drop[0] - drop[1]) <= 0.5, "the channels dropped unequally: %.2f and %.2f dB" % drop)
    check(abs(drop[0] - expected) <= 1.5, "the level dropped %.1f dB at position %s; the taper gives %.1f dB"
          % (drop[0], position, expected))
    freq = ears.frequency(t_drag + 0.2, t_drag + 0.4)
    check(abs(freq - fixtures.TONE_FIRST_HZ) < 3 or abs(freq - fixtures.TONE_LATER_HZ) < 3,
          "the quiet tone is at %.1f Hz" % freq)


def tone_back_within(suite, since, limit):
    """Seconds from `since` until the tone file is heard again (either of
    its pitches, at its level), listening to what was played last; None
    when it is not within `limit`. Without a click: nothing is pressed."""
    while time.monotonic() < since + limit:
        time.sleep(0.25)
        t = time.monotonic()
        try:
            left, right = suite.ears.tone_level(t - 0.5, t - 0.2)
            heard = suite.ears.frequency(t - 0.5, t - 0.2)
        except (OutputRanDry, RigError):     # the server still catching up, or a dry spell
            continue
        pitched = min(abs(heard - fixtures.TONE_FIRST_HZ), abs(heard - fixtures.TONE_LATER_HZ)) < 3.0
        if pitched and min(left, right) > TONE_LEVEL_DB - LEVEL_TOLERANCE_DB:
            return max(0.0, t - 0.5 - since)
    return None


def check_sound_comes_back(suite, away, what):
    """The tone plays; `away()` takes the sound server away and brings it
    back (returning when it answers again); the tone is heard again with no
    click, and the window still says it plays."""
    p = suite.launch()
    p.open_file(suite.mp3)
    t_play = p.click_unit("播放按钮")
    check(suite.ears.onset(t_play, limit=START_LIMIT_S) is not None, "Play did not start the tone")
    time.sleep(1.0)
    away()
    back = time.monotonic()
    took = tone_back_within(suite, back, RECOVERY_LIMIT_S)
    check(took is not None, "the tone was not heard again within %.0f s of the server answering (%s), "
          "and nothing was pressed" % (RECOVERY_LIMIT_S, what))
    suite.measure("sound back after the server answered (s)", round(took, 2))
    p.check_caption(p.native(suite.mp3), "after the sound came back")


@scenario
def server_stopped_then_runs(suite):
    """The sound server stops (SIGSTOP) for 8 s while the tone plays, far past
    the device's deadlines, then runs on (SIGCONT): the tone comes back by
    itself. (Under Wine: through Wine's PulseAudio driver, the same server.)"""
    def away():
        suite.rig.freeze_pulse(True)
        try:
            time.sleep(8.0)
        finally:
            suite.rig.freeze_pulse(False)
    check_sound_comes_back(suite, away, "stopped for 8 s")


@scenario
def server_restarted(suite):
    """The sound server dies while the tone plays and is started again 2 s
    later: the tone comes back by itself."""
    def away():
        suite.rig.restart_pulse(down=2.0)
        suite.ears.rec = suite.rig.recorder
    check_sound_comes_back(suite, away, "restarted")


@scenario(platforms=("linux",))     # Wine has no MIDI synthesizer to hear
def midi_plays(suite):
    """A MIDI file, opened and played, sounds in its note's pitch band."""
    p = suite.launch()
    ears = suite.ears
    p.open_file(suite.midi)
    t_play = p.click_unit("播放按钮")
    latency = ears.onset(t_play, limit=4.0, threshold_db=-55.0)
    check(latency is not None, "nothing was heard within 4 s of Play on a MIDI file")
    suite.measure("midi latency (ms)", round(latency * 1000, 1))
    t0 = t_play + latency + 0.5
    left, right = ears.level(t0, t0 + 1.0)
    suite.measure("midi level L/R (dBFS)", (round(left, 1), round(right, 1)))
    check(max(left, right) > -50.0, "the MIDI note is nearly silent (%.1f dB)" % max(left, right))
    heard = ears.frequency(t0, t0 + 0.3, 100.0, 2000.0)
    suite.measure("midi dominant frequency (Hz)", heard)
    check(415.0 <= heard <= 466.0, "the MIDI note A4 sounds strongest at %.1f Hz" % heard)
    check(p.wait_rows([p.native(suite.midi)]) == [p.native(suite.midi)], "playlist %r" % p.row_texts())


@scenario
def bad_file(suite):
    """Random bytes named .mp3, opened through 所有文件: no dialog box, the window
    answers at once, Play adds the row and sets the caption, nothing sounds."""
    p = suite.launch()
    p.open_file(suite.noise, filter_description="所有文件")
    time.sleep(0.5)
    check(not p.dialogs(), "a window or message appeared after opening a bad file")
    # Still responsive: the menu opens at once and closes again.
    t = time.monotonic()
    p.menu_path("文件")
    wait_for(lambda: p.menu_showing("打开"), 2.0, "the 文件 menu to open after a bad file")
    suite.measure("menu opened after bad file (ms)", round((time.monotonic() - t) * 1000))
    suite.desk.key("Escape")
    t_play = p.click_unit("播放按钮")
    shown = p.native(suite.noise)
    rows = p.wait_rows([shown])
    check(rows == [shown], "playlist %r after Play on a bad file" % rows)
    p.check_caption(shown, "after Play on a bad file")
    time.sleep(1.0)
    level = max(suite.ears.level(t_play, t_play + 1.0))
    check(level < SILENT_DB, "a bad file made sound (%.1f dB)" % level)
    check(not p.dialogs(), "a window or message appeared after playing a bad file")
    check(p.proc.poll() is None, "the program ended")


def check_click_silences(suite, t_click, what, steady=None):
    """After Pause or Stop: silence within the settle limit that lasts (0.4 s
    from where it began: on a loaded machine the fade may end well after
    0.1 s); with `steady` (the tone's largest sample step before the click),
    no click on the way out either. Returns seconds to silence."""
    ears = suite.ears
    gone = ears.silence_after(t_click, limit=SETTLE_LIMIT_S + 0.1)
    suite.measure("%s to silence (ms)" % what, round(gone * 1000, 1))
    check(gone <= SETTLE_LIMIT_S, "sound went on %.0f ms after %s" % (gone * 1000, what))
    if steady is not None:
        left, right = ears.channels(t_click - 0.02, t_click + SETTLE_LIMIT_S)
        step = sound.largest_step_between(left, sound.merged_spans(left, right))
        suite.measure("%s step / steady step" % what, round(step / steady, 2))
        check(step <= 2.0 * steady, "a click at %s: a step of %.3f against the tone's %.3f" % (what, step, steady))
    check(ears.level_after_silence(t_click, gone) < SILENT_DB, "sound again within 0.4 s of the silence after %s" % what)
    return gone


def format_plays(kind):
    """The scenario for the tone file of fixtures.FORMAT_TONES[kind]."""
    freq = fixtures.FORMAT_TONES[kind][0]
    length = fixtures.FORMAT_TONE_S

    def plays(suite):
        path = suite.format_file(kind)
        p = suite.launch()
        ears = suite.ears
        p.open_file(path, filter_description="所有文件")
        t_play = p.click_unit("播放按钮")
        left, right = check_playing_tone(suite, t_play, freq, "play")
        suite.measure("play level L/R (dBFS)", (round(left, 2), round(right, 2)))
        check(abs(left - TONE_LEVEL_DB) <= LEVEL_TOLERANCE_DB and abs(right - TONE_LEVEL_DB) <= LEVEL_TOLERANCE_DB,
              "level L %.1f R %.1f dB, expected %.1f dB" % (left, right, TONE_LEVEL_DB))
        # Stop, then Pause: the file plays again from its start. (The window
        # is read at the end: on a loaded machine reading it over the
        # accessibility bus can take longer than the file lasts.)
        t_heard = t_play + ears.onset(t_play, limit=START_LIMIT_S)
        time.sleep(max(0.0, t_heard + 0.8 - time.monotonic()))
        # Still sounding just before Stop (OutputRanDry when the output ran
        # dry through it all: nothing to compare the click on Stop with).
        t = time.monotonic()
        left, right = ears.tone(t - 0.3, t)
        check(min(sound.rms_db(left), sound.rms_db(right)) > TONE_LEVEL_DB - 3.0,
              "the tone faded %.1f s into the file" % (t - t_heard))
        steady = sound.largest_step(left)
        check_click_silences(suite, p.click_unit("停止按钮"), "stop", steady)
        t_again = p.click_unit("暂停按钮")
        check_playing_tone(suite, t_again, freq, "pause after stop")
        first = t_again + ears.onset(t_again, limit=START_LIMIT_S)

        # Paused a second into it and resumed, it plays the rest of the file
        # and no more: what is heard of the two parts adds up to the file's
        # length (the output running dry delays what follows by as long).
        time.sleep(max(0.0, first + 1.0 - time.monotonic()))
        t_pause = p.click_unit("暂停按钮")
        suite.measure("pause clicked after the start heard (s)", round(t_pause - first, 2))
        first_end = t_pause + check_click_silences(suite, t_pause, "pause", steady)
        t_resume = p.click_unit("暂停按钮")
        check_playing_tone(suite, t_resume, freq, "resume")
        second = t_resume + ears.onset(t_resume, limit=START_LIMIT_S)
        played = first_end - first
        wait_to = second + (length - played) + 1.0
        time.sleep(max(0.0, wait_to - time.monotonic()))
        second_end = t_resume + ears.silence_after(t_resume, limit=wait_to - t_resume)
        check(second_end < wait_to - 0.2, "the tone went on past the end of the file")
        dry = sum(b - a for a, b in ears.gaps(first, first_end)) + sum(b - a for a, b in ears.gaps(second, second_end))
        heard = played + (second_end - second) - dry
        suite.measure("heard before the pause + after resuming (s), less the output running dry", round(heard, 3))
        check(abs(heard - length) <= 0.1, "heard %.2f s of a %.2f s file" % (heard, length))
        tail = ears.frequency(second_end - 0.35, second_end - 0.1)
        check(abs(tail - freq) < 3.0, "the end of the file sounds %.1f Hz, expected %.0f Hz" % (tail, freq))
        shown = p.native(path)
        check(p.wait_rows([shown]) == [shown], "playlist rows %r, expected the one path %r" % (p.row_texts(), shown))
        p.check_caption(shown, "after playing")

    plays.__name__ = "%s_plays" % kind
    plays.__doc__ = """A %s file (%.0f Hz), opened through 所有文件: Play sounds its tone at its level; Stop
    silences it and Pause then plays it from the start; paused and resumed it plays to its end, its whole
    length and no more, at its pitch.""" % (kind, freq)
    return plays


# On Windows the other formats go to the FFmpeg decoder module beside the
# program, as on Linux.
for _kind in fixtures.FORMAT_TONES:
    scenario(platforms=("linux", "windows"))(format_plays(_kind))


@scenario
def playlist_editing(suite):
    """Deleting the selected row and clearing the list leave playback and the
    caption alone: the tone goes on without a gap, and the file reaches its
    change of pitch exactly when it would have without the edits."""
    p = suite.launch()
    ears = suite.ears
    p.open_file(suite.mp3)
    t_first = p.click_unit("播放按钮")
    t_second = p.click_unit("播放按钮")     # plays the file again and adds a second row
    shown = p.native(suite.mp3)
    check(p.wait_rows([shown] * 2) == [shown] * 2, "two clicks on Play: rows %r" % p.row_texts())
    # The edits begin once the file has been heard playing from its start
    # over for a while: past the dip of starting over, however late the
    # start came on a loaded machine.
    time.sleep(max(0.0, t_second + 0.8 - time.monotonic()))

    def started():
        starts, playing = heard_starts(ears, t_first, time.monotonic())
        return starts if playing and starts and time.monotonic() - starts[-1] >= 0.5 else None
    starts = wait_for(started, 10.0, "the tone playing for 0.5 s after the second Play", interval=0.1)
    # Delete with nothing selected removes nothing.
    t_edit = p.click_unit("从列表中删除选中项按钮")
    time.sleep(0.3)
    check(len(p.row_texts()) == 2, "delete with no selection removed a row")
    p.select_row(0)
    p.click_unit("从列表中删除选中项按钮")
    check(p.wait_rows([shown]) == [shown], "after deleting the selected row: %r" % p.row_texts())
    p.click_unit("清空播放列表按钮")
    check(p.wait_rows([]) == [], "after clearing: %r" % p.row_texts())
    t_end = time.monotonic() + 0.2
    suite.measure("editing took (s)", round(t_end - t_edit, 2))
    check(t_end < starts[-1] + fixtures.TONE_SWITCH_S - 0.3, "the edits took too long to tell anything")
    p.check_caption(shown, "after editing the list")

    # The tone goes on: a pause or stop would silence it for good (fading
    # out), starting over would dip it for some 100 ms. The output running
    # dry (digital silence cut in and out at full level) is counted apart:
    # where the program itself ran out of decoded sound it says so, and that
    # fails the scenario (Suite.check_decoding_kept_up); otherwise it is the
    # sound server's. A loaded machine may drop a few milliseconds more on
    # its own; that is counted, not failed.
    left, right = ears.channels(t_edit - 0.1, t_end)
    dry = sound.merged_spans(left, right)
    window = RATE // 100
    levels = [min(pair) for pair in zip(sound.window_levels(left, window), sound.window_levels(right, window))]

    def ran_dry(i):
        return sound.touches(dry, i * window, (i + 1) * window)
    quiet = [round(i * 0.01 - 0.1, 2) for i, v in enumerate(levels) if v < TONE_LEVEL_DB - 3.0 and not ran_dry(i)]
    suite.measure("quiet 10 ms windows while editing (s after the first edit)", quiet)
    if dry:
        suite.measure("the output ran dry while editing (s after the first edit)",
                      [round(a / RATE - 0.1, 3) for a, _ in dry])
    check(len(quiet) <= 5, "playback faltered while the list was edited: quiet 10 ms windows at %r s" % quiet)
    # Where the pitch changes tells where in the file playback stood all
    # along. It is timed from where the file was last heard to start before
    # the edits (the second Play's start over, or the first Play's start when
    # the start over came before anything was heard), so how long a click
    # takes to be heard does not enter: an edit that paused, stopped or
    # restarted playback moves the change by at least the half second heard
    # before the edits. Each time the output ran dry delays what follows by
    # as long (the sound server plays it later).
    start = starts[-1]
    wait_to = start + fixtures.TONE_SWITCH_S + 1.5
    time.sleep(max(0.0, wait_to - time.monotonic()))
    switch = pitch_change(ears, t_second + 0.3, wait_to)
    check(switch is not None, "the tone never changed pitch: playback did not go on through the file")
    delay = sum(b - a for a, b in ears.gaps(start, switch))
    offset = switch - delay - (start + fixtures.TONE_SWITCH_S)
    suite.measure("sound heard to start after the first Play (ms)", [round((t - t_first) * 1000) for t in starts])
    suite.measure("pitch change after the last start heard + %.0f s (ms)" % fixtures.TONE_SWITCH_S,
                  round(offset * 1000))
    if delay:
        suite.measure("less the time the output ran dry before it (ms)", round(delay * 1000))
    check(-0.05 <= offset <= 0.1,
          "the file reached its change of pitch %+.0f ms off the time it should have: playback moved while the "
          "list was edited" % (offset * 1000))


def heard_starts(ears, t0, t1, threshold_db=-40.0):
    """When sound began after quiet between t0 and t1 (the output running dry
    is neither), and whether it was sounding at t1."""
    left, right = ears.channels(t0, t1)
    dry = sound.merged_spans(left, right)
    window = RATE // 500      # 2 ms
    starts, loud = [], False
    for i in range(0, len(left) - window + 1, window):
        if sound.touches(dry, i, i + window):
            continue
        now_loud = min(sound.rms_db(left[i:i + window]), sound.rms_db(right[i:i + window])) > threshold_db
        if now_loud and not loud:
            starts.append(t0 + i / RATE)
        loud = now_loud
    return starts, loud


def pitch_change(ears, t0, t1):
    """The time the fixture's tone changes from its first pitch to its later one."""
    left, _ = ears.channels(t0, t1)
    step = RATE // 200       # 5 ms steps over 10 ms chunks

    def later(i):
        chunk = left[i:i + 2 * step]
        return sound.rms_db(chunk) > TONE_LEVEL_DB - 6.0 and \
            sound.goertzel_power(chunk, fixtures.TONE_LATER_HZ) > 4 * sound.goertzel_power(chunk, fixtures.TONE_FIRST_HZ)
    # The first chunk of four in a row (20 ms) that are loud and at the later pitch.
    run = 0
    for i in range(0, len(left) - 2 * step, step):
        run = run + 1 if later(i) else 0
        if run == 4:
            return t0 + (i - 3 * step + step) / RATE
    return None


@scenario(timed=False)
def links(suite):
    """Each link item hands its configured address to the browser; the second
    choice of an item hands it over again. On Linux the browser inherits none
    of the variables that name the player's own sound stream (PULSE_PROP_*,
    PIPEWIRE_PROPS), or its sound would pass for the player's."""
    p = suite.launch()

    def handed():
        if not os.path.exists(suite.browser_log):
            return []
        with open(suite.browser_log) as f:
            return f.read().splitlines()
    start = len(handed())
    if suite.platform == "windows":
        # Wine's bridge to the desktop's browser writes a bare host with its closing slash.
        handed_raw = handed

        def handed():
            return [a[:-1] if a.count("/") == 3 and a.endswith("/") else a for a in handed_raw()]
    expected = []
    for item, address in (("访问官方网站", suite.args.website), ("访问官方论坛", suite.args.forum),
                          ("访问官方网站", suite.args.website)):
        p.menu_path("其他", "关于我们", item)
        expected.append(address)
        try:
            wait_for(lambda: len(handed()) - start >= len(expected), 10, "the browser to be started")
        except DriveError:
            pass
        got = handed()[start:]
        check(got == expected, "the browser received %r, expected %r" % (got, expected))
    if suite.platform == "linux":
        with open(suite.browser_log + ".env") as f:
            starts = [block.split("\n") for block in f.read().split("--\n")[:-1]][start:]
        check(len(starts) == len(expected) and all("PATH" in names for names in starts),
              "the browser's environment was not written down at each start: %r" % starts)
        leaked = sorted({n for names in starts for n in names if n.startswith("PULSE_PROP_") or n == "PIPEWIRE_PROPS"})
        check(not leaked, "the browser inherited the player's stream variables %r" % leaked)
    check(p.row_texts() == [], "a link changed the playlist")
    p.check_caption(NOT_CHOSEN, "after the links")


@scenario
def exit_paths(suite):
    """退出按钮 while playing, and closing from the frame, both end with status
    0; an argument on the command line is not opened."""
    ears = suite.ears
    p = suite.launch()
    p.open_file(suite.mp3)
    t_play = p.click_unit("播放按钮")
    check(ears.onset(t_play) is not None, "Play did not start the tone")
    time.sleep(0.3)
    t_exit = p.click_unit("退出按钮")
    status = p.exit_status()
    suite.measure("exit via button took (ms)", round((time.monotonic() - t_exit) * 1000))
    check(status == 0, "退出按钮 while playing: exit status %r" % status)
    time.sleep(0.3)
    check(max(ears.level(t_exit + 0.3, t_exit + 0.6)) < SILENT_DB, "sound went on after the program ended")
    p.close()

    p = suite.launch()
    suite.desk.run("wmctrl", "-i", "-c", hex(p.wid))
    status = p.exit_status()
    check(status == 0, "closing from the frame: exit status %r" % status)
    p.close()

    p = suite.launch([suite.mp3])
    p.check_caption(NOT_CHOSEN, "started with an argument")
    check(p.row_texts() == [], "with an argument the playlist holds %r" % p.row_texts())
    # Play with nothing loaded: silence, and one empty row.
    t_play = p.click_unit("播放按钮")
    time.sleep(1.0)
    level = max(ears.level(t_play, t_play + 1.0))
    check(level < SILENT_DB, "the file given on the command line was played (%.1f dB)" % level)
    check(p.wait_rows([""]) == [""], "Play with nothing opened: rows %r" % p.row_texts())
    suite.desk.run("wmctrl", "-i", "-c", hex(p.wid))
    check(p.exit_status() == 0, "exit status with an argument")


@scenario(platforms=("linux",), timed=False)
def exit_after_histories(suite):
    """退出按钮 ends the program with status 0, and silence, whatever it was
    left in: paused, stopped, after a file played to its end, after 20
    pause/stop cycles, after the file dialog was used twice. (How soon is
    bench/exit.py's figure; the bound here only catches a program that
    does not end.)"""
    ears = suite.ears
    short = fixtures.make_song_mp3(suite.media_dir, 2, "两秒.mp3")

    def paused(p):
        p.open_file(suite.mp3)
        p.click_unit("播放按钮")
        time.sleep(0.8)
        p.click_unit("暂停按钮")

    def stopped(p):
        p.open_file(suite.mp3)
        p.click_unit("播放按钮")
        time.sleep(0.8)
        p.click_unit("停止按钮")

    def played_to_end(p):
        p.open_file(short)
        p.click_unit("播放按钮")
        time.sleep(3.5)

    def cycles(p):
        p.open_file(suite.mp3)
        for _ in range(20):
            for unit in ("播放按钮", "暂停按钮", "暂停按钮", "停止按钮"):
                p.click_unit(unit)
                time.sleep(0.05)

    def dialog_twice(p):
        p.open_file(suite.mp3)
        p.open_file(short)

    for history in (paused, stopped, played_to_end, cycles, dialog_twice):
        p = suite.launch()
        history(p)
        time.sleep(0.3)
        p.click_unit("退出按钮")
        status = p.exit_status(timeout=10.0)
        t_end = time.monotonic()
        check(status == 0, "退出按钮 %s: exit status %r" % (history.__name__.replace("_", " "), status))
        # From the end of the process: what the sound server still held has
        # played out by then.
        time.sleep(0.6)
        check(max(ears.level(t_end + 0.3, t_end + 0.6)) < SILENT_DB,
              "sound after the program ended (%s)" % history.__name__.replace("_", " "))
        p.close()


@scenario(platforms=("windows",))
def exit_while_a_decoder_hangs(suite):
    """A file whose Media Foundation reader never answers (Wine's, on the
    corpus's infloop.m4a): 退出按钮 still ends the program, with status 0,
    long before the reader's own deadline."""
    corpus = os.environ.get("VELQUORA_CORPUS_DIR", "")
    path = os.path.join(corpus, "taglib-test-data", "infloop.m4a")
    if not corpus or not os.path.isfile(path):
        print("   (skipped: no %s)" % path)
        return
    p = suite.launch()
    p.open_file(path, filter_description="所有文件")
    p.click_unit("播放按钮")
    time.sleep(1.0)   # the reader is asked to open the file, and does not answer
    t_exit = p.click_unit("退出按钮")
    status = p.exit_status(timeout=9.0)
    suite.measure("exit with the reader hanging took (ms)", round((time.monotonic() - t_exit) * 1000))
    check(status is not None, "the program was still running 9 s after 退出按钮 (the reader's deadline is 10 s)")
    # 0, or SIGSEGV: as the process ends, Wine's own GStreamer thread, the
    # one that never answered, may fault in winegstreamer (mf_render.py
    # meets the same with velquora-render.exe).
    suite.measure("exit status", status)
    check(status in (0, -11), "exit status %r" % status)


@scenario(platforms=("windows",), timed=False)
def exit_while_a_hook_hangs(suite):
    """A window hook of someone else's blocks the UI thread for good as the
    main window goes (tests/windows/destroy_hang_hook.cpp): 退出按钮 still
    ends the program, with status 0, through its exit watchdog (0.9 s; the
    bound here only catches a program that does not end)."""
    mark = os.path.join(suite.work, "hook-hangs.entered")
    p = suite.launch(wine_env={"VELQUORA_HOOK_MARK": wine.windows_path(mark)})
    p.driver.ask("hang-on-destroy")
    t_exit = p.click_unit("退出按钮")
    status = p.exit_status(timeout=10.0)
    suite.measure("exit with the UI thread stuck took (ms)", round((time.monotonic() - t_exit) * 1000))
    check(status is not None, "the program was still running 10 s after 退出按钮")
    check(os.path.exists(mark), "the hook never held the UI thread")
    check(status == 0, "exit status %r" % status)


@scenario(platforms=("windows",))
def ape_plays_without_codecs(suite):
    """A Monkey's Audio file (the corpus's mac-399.ape, a 440 Hz sine) opened
    through 所有文件 in the real program, with no codec of the host's within
    Wine's reach (its GStreamer plugins hidden, as on a Windows PC without
    extra codecs): Play sounds it at its pitch, decoded by the FFmpeg decoder
    module beside the program."""
    corpus = os.environ.get("VELQUORA_CORPUS_DIR", "")
    path = os.path.join(corpus, "taglib-test-data", "mac-399.ape")
    if not corpus or not os.path.isfile(path):
        print("   (skipped: no %s)" % path)
        return
    p = suite.launch(wine_env={"GST_PLUGIN_SYSTEM_PATH_1_0": "/nonexistent", "GST_PLUGIN_PATH_1_0": "/nonexistent"})
    p.open_file(path, filter_description="所有文件")
    check_playing_tone(suite, p.click_unit("播放按钮"), 440.0, "play")
    shown = p.native(path)
    check(p.wait_rows([shown]) == [shown], "playlist rows %r, expected the one path %r" % (p.row_texts(), shown))
    p.click_unit("停止按钮")


@scenario(platforms=("windows",))
def windows_engine_parts(suite):
    """The Windows build's own pieces, each on its own: the output on the
    Windows audio API under the sound server, the MP3 source on the
    libmpg123 built for Windows reading a file in the Chinese folder, the
    MIDI sequencer's event stream into a recording port (Wine has no
    synthesizer to hear), and tag texts in GBK and Latin-1 read through the
    system's code pages."""
    tone_ms = str(int(fixtures.TONE_LENGTH_S * 1000))
    for name, args in (("velquora_wave_probe", ()), ("velquora_mp3_probe", (wine.windows_path(suite.mp3), tone_ms)),
                       ("velquora_midi_stream", ()), ("velquora_text_probe", ())):
        status, out = suite.wine.run_tool(name, *args)
        for line in out.splitlines():
            print("    %s: %s" % (name, line))
        check(status == 0, "%s ended with status %d" % (name, status))


@scenario(platforms=("windows",))
def monitor_density(suite):
    """Moved to a monitor of another density (WM_DPICHANGED), every unit
    takes its place and size at that density, the client area still holds
    them all, the buttons show the pictures drawn for that scale (at 120
    dpi the 1.5x ones made smaller), and the buttons still act; back at 96
    all is as it was. At 192 dpi the window is wider than the test screen:
    only its pictures are checked there."""
    p = suite.launch()
    problems = []
    for dpi in (144, 192, 120, 96):
        p.driver.ask("dpi", str(dpi))
        problems += windows_desktop.picture_problems(suite, p, dpi)
        if dpi == 192:
            continue
        info = p.driver.pairs("window")
        width, height = (int(v) for v in info["client"].split()[2:])
        now = p.units()
        wrong = {}
        for name, (left, top, w, h) in UNITS.items():
            want = tuple((v * dpi + 48) // 96 for v in (left, top, w, h))
            if name not in now or now[name][1] != want:
                wrong[name] = (now.get(name, (None, None))[1], want)
        check(not wrong, "at %d dpi, units (found, expected): %r" % (dpi, wrong))
        need = tuple((v * dpi + 48) // 96 for v in CLIENT_SIZE)
        check(width >= need[0] and height >= need[1],
              "at %d dpi the client area is %dx%d, the units need %dx%d" % (dpi, width, height, *need))
    check(not problems, "; ".join(problems))
    p.client_origin = tuple(int(v) for v in p.driver.pairs("window")["client"].split()[:2])
    p.click_unit("播放按钮")
    check(p.wait_rows([""]) == [""], "Play after the density changes: rows %r" % p.row_texts())


import access  # noqa: E402 - keyboard, screen reader, dark desktops, scale (Linux)
access.register(scenario)
import media_controls  # noqa: E402 - MPRIS2 and the named sound stream (Linux)
media_controls.register(scenario)
import windows_desktop  # noqa: E402 - media keys, keyboard, screen reader, screenshot (Windows)
windows_desktop.register(scenario)

# Every program the suite runs, with the Debian package that brings it.
TOOLS = {
    "Xvfb": "xvfb", "openbox": "openbox", "dbus-daemon": "dbus-daemon", "pulseaudio": "pulseaudio",
    "pactl": "pulseaudio-utils", "pacat": "pulseaudio-utils", "parec": "pulseaudio-utils",
    "xdotool": "xdotool", "xclip": "xclip", "wmctrl": "wmctrl", "xwininfo": "x11-utils",
    "xprop": "x11-utils", "xdpyinfo": "x11-utils", "import": "imagemagick", "sox": "sox", "lame": "lame",
    "/usr/libexec/at-spi-bus-launcher": "at-spi2-core", "playerctl": "playerctl",
    "flac": "flac", "oggenc": "vorbis-tools", "ffmpeg": "ffmpeg",
}


def missing_packages():
    missing = {pkg for tool, pkg in TOOLS.items() if shutil.which(tool) is None}
    # Found, not imported: pyatspi binds to the session bus it finds at import.
    if importlib.util.find_spec("pyatspi") is None:
        missing.add("python3-pyatspi")
    return sorted(missing)


def run_lanes(args):
    """Runs the chosen scenarios in args.lanes copies of this script, side by
    side. Each lane takes the next scenario that no lane has taken yet from a
    queue they share, and has its own rig (X server, session bus, sound
    server, Wine prefix), artifacts folder and output. The queue starts with
    the scenarios that took longest in the last run in this folder. Each lane
    is mostly waiting on real-time sound, so two share a small machine
    without disturbing what they measure; nothing else may run beside them.
    Prints each lane's output in order once all have ended."""
    lanes = []
    started = time.monotonic()
    durations = os.path.join(os.path.abspath(args.artifacts), "durations.json")
    queue = tempfile.NamedTemporaryFile("w", prefix="velquora-e2e-queue-", delete=False)
    queue.close()
    try:
        for lane in range(1, args.lanes + 1):
            artifacts = os.path.join(os.path.abspath(args.artifacts), "lane-%d" % lane)
            os.makedirs(artifacts, exist_ok=True)
            # The lane's own options come last: argparse keeps the last of each.
            command = [sys.executable, os.path.abspath(__file__)] + sys.argv[1:] + [
                "--queue", queue.name, "--order", durations, "--artifacts", artifacts]
            if args.measurements:
                command += ["--measurements", "%s.lane-%d" % (args.measurements, lane)]
            output = open(os.path.join(os.path.abspath(args.artifacts), "lane-%d.out" % lane), "w+",
                          encoding="utf-8")
            lanes.append((subprocess.Popen(command, stdout=output, stderr=subprocess.STDOUT), output))
        statuses = [process.wait() for process, _ in lanes]
    finally:
        # Interrupted: each lane tears its own rig down on SIGTERM.
        for process, _ in lanes:
            if process.poll() is None:
                process.terminate()
        for process, _ in lanes:
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
        for number, (process, output) in enumerate(lanes, 1):
            output.seek(0)
            print("==== lane %d of %d (status %s)" % (number, args.lanes, process.returncode))
            print(output.read(), end="", flush=True)
            output.close()
        os.remove(queue.name)
    took = {}
    for lane in range(1, args.lanes + 1):
        try:
            with open(os.path.join(os.path.abspath(args.artifacts), "lane-%d" % lane, "durations.json"),
                      encoding="utf-8") as f:
                took.update(json.load(f))
        except (OSError, ValueError):
            pass
    if took:
        with open(durations, "w", encoding="utf-8") as f:
            json.dump(took, f)
    if args.measurements:
        with open(args.measurements, "w", encoding="utf-8") as merged:
            for lane in range(1, args.lanes + 1):
                part = "%s.lane-%d" % (args.measurements, lane)
                if os.path.exists(part):
                    with open(part, encoding="utf-8") as f:
                        merged.write(f.read())
                    os.remove(part)
    failed = [n for n, status in enumerate(statuses, 1) if status != 0]
    print("== %d lanes, %s, %.1f s" % (args.lanes, "lanes %s failed" % failed if failed else "all passed",
                                        time.monotonic() - started))
    return 1 if failed else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    which = ap.add_mutually_exclusive_group(required=True)
    which.add_argument("--program", help="the Linux program")
    which.add_argument("--windows", metavar="BUILD_DIR",
                       help="the Windows program's build (x86_64), run under wine64")
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--form-dump", metavar="TOOL",
                    help="the build's velquora_form_dump (default: beside the program, or BUILD_DIR/../bin)")
    ap.add_argument("--website", default="https://www.velquora.com")
    ap.add_argument("--forum", default="https://bbs.velquora.com")
    ap.add_argument("--only", nargs="*", default=[])
    ap.add_argument("--group", choices=("all", "timed", "untimed"), default="all",
                    help="timed: the scenarios that measure latencies or listen to tones; untimed: the rest")
    ap.add_argument("--keep-all", action="store_true", help="keep the evidence of passed attempts too")
    ap.add_argument("--repeat", type=int, default=1, help="run the scenarios this many times over")
    ap.add_argument("--measurements", metavar="FILE", help="write every measurement here, one JSON object a line")
    ap.add_argument("--lanes", type=int, default=1,
                    help="run the scenarios in this many lanes side by side, each with its own X session and "
                         "sound server")
    ap.add_argument("--queue", help=argparse.SUPPRESS)
    ap.add_argument("--order", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.program and not os.access(args.program, os.X_OK):
        print("no program at %s" % args.program)
        return 1
    missing = missing_packages()
    if args.windows:
        if not os.path.isfile(os.path.join(args.windows, "app", "win32", "velquora.exe")):
            print("no Windows program in %s" % args.windows)
            return 1
        if not os.access(wine.WINE, os.X_OK):
            missing.append("wine64")
    if missing:
        print("the end-to-end suite needs these Debian packages: %s" % " ".join(missing))
        return 1
    # Ended from outside (a CTest timeout, Ctrl+C): tear the rig down first.
    def interrupted(signum, _frame):
        raise KeyboardInterrupt("signal %d" % signum)
    signal.signal(signal.SIGTERM, interrupted)
    if args.lanes > 1 and not args.queue:
        return run_lanes(args)
    started = time.monotonic()
    suite = Suite(args)
    try:
        suite.start_rig()
        results = suite.run(set(args.only), args.repeat, args.group)
    finally:
        suite.close()
        if args.measurements:
            with open(args.measurements, "w", encoding="utf-8") as f:
                for name, attempt, what, value in suite.measurements:
                    f.write(json.dumps({"scenario": name, "attempt": attempt, "what": what, "value": value},
                                       ensure_ascii=False) + "\n")
    failed = [n for n, o in results if o == "FAILED"]
    again = " (run again after the output ran dry: %s)" % ", ".join(suite.retried) if suite.retried else ""
    print("== %d scenarios, %d failed%s, %.1f s" % (len(results), len(failed), again, time.monotonic() - started))
    print("== the output ran dry %d times in %d attempts" % (sum(suite.dry_runs), len(suite.dry_runs)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
