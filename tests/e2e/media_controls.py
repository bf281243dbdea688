"""Scenarios for the desktop's media controls on Linux: the program as an
MPRIS2 player on the rig's session bus, driven with playerctl (what users bind
their media keys to) and read back through the bus, the window and the sink;
and the program's sound stream as the sound server names it.

run_e2e.py registers them (register()); they run on the Linux program only.
"""

import os
import subprocess
import tempfile
import threading
import time
import urllib.parse
from xml.etree import ElementTree

import fixtures
from desktop import DriveError, wait_for
from form import NOT_CHOSEN
from rig import popen

BUS_NAME = "org.mpris.MediaPlayer2.velquora"
PLAYER = "velquora"                       # playerctl's name for it
OBJECT_PATH = "/org/mpris/MediaPlayer2"
ROOT = "org.mpris.MediaPlayer2"
PLAYER_INTERFACE = "org.mpris.MediaPlayer2.Player"
IDENTITY = "Velquora播放器"
DESKTOP_ENTRY = "com.velquora.player"
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# As run_e2e.py listens: a request to sound (sent to heard), a request to
# silence (answered to silent), the null sink's floor.
START_LIMIT_S = 1.5
SETTLE_LIMIT_S = 1.0
SILENT_DB = -70.0


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def listening(suite, ears):
    """What a request must do at the sink, as checks for the scenarios' tables:
    heard(t, what) -- sound within START_LIMIT_S of t, the delay measured;
    silenced(t, what) -- silent within SETTLE_LIMIT_S of t and staying so;
    stayed_silent(t, what) -- nothing heard after t."""

    def heard(t, what):
        latency = ears.onset(t, limit=START_LIMIT_S)
        check(latency is not None, "%s: nothing was heard within %.1f s" % (what, START_LIMIT_S))
        suite.measure("%s: request to sound (ms)" % what, round(latency * 1000, 1))

    def silenced(t, what):
        gone = ears.silence_after(t, limit=SETTLE_LIMIT_S + 0.1)
        suite.measure("%s: answered to silence (ms)" % what, round(gone * 1000, 1))
        check(gone <= SETTLE_LIMIT_S, "%s: sound went on %.0f ms after the request" % (what, gone * 1000))
        check(ears.level_after_silence(t, gone) < SILENT_DB, "%s: sound again afterwards" % what)

    def stayed_silent(t, what):
        time.sleep(0.6)
        level = max(ears.level(t, t + 0.6))
        check(level < SILENT_DB, "%s: sound (%.1f dB)" % (what, level))

    return heard, silenced, stayed_silent


def register(scenario):
    scenario(media_controls_play_pause_stop, platforms=("linux",))
    scenario(media_controls_seek, platforms=("linux",))
    for fn in (media_controls_with_nothing_loaded, media_controls_cover_art, media_controls_without_a_bus):
        scenario(fn, platforms=("linux",), timed=False)


# -- the client side -------------------------------------------------------------

class Mpris:
    """The program's MPRIS2 player as a client sees it: playerctl for what
    users do, the bus itself (GDBus) for what playerctl does not reach."""

    def __init__(self, suite):
        self.suite = suite
        self.env = suite.rig.env
        wait_for(lambda: PLAYER in self.playerctl("-l", check=False).split(), 20,
                 "the program's player on the session bus")
        from gi.repository import Gio  # noqa: PLC0415 - the rig's bus is in the environment by now
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.followers = []

    def playerctl(self, *args, check=True):
        """Runs `playerctl -p velquora ARGS` (or `playerctl ARGS` for -l)."""
        argv = ["playerctl", *args] if args[:1] == ("-l",) else ["playerctl", "-p", PLAYER, *args]
        r = subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=20)
        if check and r.returncode != 0:
            raise AssertionError("%s failed (%d): %s" % (" ".join(argv), r.returncode, r.stderr.strip()))
        return r.stdout.strip()

    def call(self, interface, method, args=None, signature=None):
        from gi.repository import Gio, GLib  # noqa: PLC0415
        params = GLib.Variant(signature, args) if signature else None
        reply = self.bus.call_sync(BUS_NAME, OBJECT_PATH, interface, method, params, None, Gio.DBusCallFlags.NONE,
                                   10000, None)
        return reply.unpack() if reply is not None else ()

    def properties(self, interface):
        return self.call("org.freedesktop.DBus.Properties", "GetAll", (interface,), "(s)")[0]

    def follow(self, what):
        """`playerctl --follow WHAT`: what it prints, line by line, each time the
        program signals a change (PropertiesChanged) - it never polls."""
        follower = Follower(self.env, what)
        self.followers.append(follower)
        return follower

    def close(self):
        for f in self.followers:
            f.close()


class Seeked:
    """The Seeked signals of the player as a client subscribed to them hears
    them: the positions (µs), in order. Its own connection to the bus, whose
    signals a thread of its own dispatches."""

    def __init__(self, env):
        from gi.repository import Gio, GLib  # noqa: PLC0415
        self.positions = []
        ready = threading.Event()

        def run():
            context = GLib.MainContext()
            context.push_thread_default()
            bus = Gio.DBusConnection.new_for_address_sync(
                env["DBUS_SESSION_BUS_ADDRESS"],
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
            bus.signal_subscribe(None, PLAYER_INTERFACE, "Seeked", OBJECT_PATH, None, Gio.DBusSignalFlags.NONE,
                                 lambda *args: self.positions.append(args[5].unpack()[0]))
            # A round trip: the match is in place at the bus once it returns.
            bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", None,
                          None, Gio.DBusCallFlags.NONE, 10000, None)
            self._loop = GLib.MainLoop.new(context, False)
            ready.set()
            self._loop.run()
            bus.close_sync(None)

        self._loop = None
        self._thread = threading.Thread(target=run, daemon=True)
        self._thread.start()
        check(ready.wait(10), "could not subscribe to Seeked")

    def next(self, seen, what, timeout=5.0):
        """The position of the first Seeked after the first `seen`."""
        try:
            wait_for(lambda: len(self.positions) > seen, timeout, what)
        except DriveError:
            raise AssertionError("%s: no Seeked (%d so far)" % (what, len(self.positions))) from None
        return self.positions[seen]

    def close(self):
        if self._loop is not None:
            self._loop.quit()
            self._thread.join(timeout=5)


class Follower:
    def __init__(self, env, what):
        self.lines = []
        self._proc = subprocess.Popen(["playerctl", "-p", PLAYER, "--follow", what], env=env, text=True,
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        for line in self._proc.stdout:
            self.lines.append(line.strip())

    def last(self):
        return self.lines[-1] if self.lines else None

    def wait(self, expected, what, timeout=5.0):
        try:
            wait_for(lambda: self.last() == expected, timeout, what)
        except DriveError:
            raise AssertionError("%s: the followed value reads %r (lines %r), expected %r"
                                 % (what, self.last(), self.lines[-5:], expected)) from None

    def close(self):
        if self._proc.poll() is None:
            self._proc.terminate()
            try:
                self._proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait(timeout=5)


def sink_input_of(suite, pid):
    """The properties of the program's stream at the sound server (pactl list sink-inputs)."""
    out = subprocess.run(["pactl", "list", "sink-inputs"], env=suite.rig.env, capture_output=True, text=True,
                         timeout=20).stdout
    for block in out.split("Sink Input #")[1:]:
        props = {}
        for line in block.splitlines():
            key, sep, value = line.strip().partition(" = ")
            if sep and value.startswith('"') and value.endswith('"'):
                props[key] = value[1:-1]
        if props.get("application.process.id") == str(pid):
            return props
    return None


# -- scenarios -------------------------------------------------------------------

def media_controls_with_nothing_loaded(suite):
    """On the session bus as org.mpris.MediaPlayer2.velquora with its identity
    and desktop entry; with nothing loaded, play, play-pause, pause and stop
    from playerctl change nothing (no row, the caption as it was, silence);
    a volume from playerctl moves the slider, and the slider's position is the
    volume; Raise brings the minimised window back; Quit ends the program."""
    p = suite.launch()
    mpris = Mpris(suite)
    try:
        root = mpris.properties(ROOT)
        check(root.get("Identity") == IDENTITY, "Identity %r" % root.get("Identity"))
        check(root.get("DesktopEntry") == DESKTOP_ENTRY, "DesktopEntry %r" % root.get("DesktopEntry"))
        check(os.path.isfile(os.path.join(SOURCE_DIR, "packaging", "linux", DESKTOP_ENTRY + ".desktop")),
              "no desktop entry %s.desktop in packaging/linux: DesktopEntry names none" % DESKTOP_ENTRY)
        check((root.get("CanQuit"), root.get("CanRaise"), root.get("HasTrackList")) == (True, True, False),
              "CanQuit/CanRaise/HasTrackList %r" % ((root.get("CanQuit"), root.get("CanRaise"),
                                                     root.get("HasTrackList")),))
        player = mpris.properties(PLAYER_INTERFACE)
        expected = {"PlaybackStatus": "Stopped", "CanGoNext": False, "CanGoPrevious": False, "CanSeek": False,
                    "CanPlay": True, "CanPause": True, "CanControl": True, "Volume": 0.5, "Position": 0,
                    "Metadata": {"mpris:trackid": "/org/mpris/MediaPlayer2/TrackList/NoTrack"}}
        wrong = {k: (player.get(k), v) for k, v in expected.items() if player.get(k) != v}
        check(not wrong, "player properties (found, expected): %r" % wrong)

        # The introspection data: every property there is, and PropertiesChanged
        # for each but Position and CanControl, as MPRIS says.
        node = ElementTree.fromstring(mpris.call("org.freedesktop.DBus.Introspectable", "Introspect")[0])
        for name, values, silent in ((ROOT, root, set()), (PLAYER_INTERFACE, player, {"Position", "CanControl"})):
            interface = node.find("interface[@name='%s']" % name)
            check(interface is not None, "no %s in the introspection data" % name)
            declared = {p.get("name"): p for p in interface.findall("property")}
            check(set(declared) == set(values), "%s introspects properties %r, has %r"
                  % (name, sorted(declared), sorted(values)))
            quiet = {n for n, p in declared.items()
                     if any(a.get("name") == "org.freedesktop.DBus.Property.EmitsChangedSignal" and a.get("value") != "true"
                            for a in p.findall("annotation"))}
            check(quiet == silent, "%s: properties introspected as not signalling %r, expected %r"
                  % (name, sorted(quiet), sorted(silent)))
        methods = {m.get("name") for m in node.find("interface[@name='%s']" % PLAYER_INTERFACE).findall("method")}
        check({"Play", "PlayPause", "Pause", "Stop", "Next", "Previous", "Seek", "SetPosition", "OpenUri"} <= methods,
              "the player introspects methods %r" % sorted(methods))

        # Nothing loaded: the requests mean nothing (Play would otherwise add
        # an empty row and clear the caption, as 播放按钮 does).
        for command in ("play", "play-pause", "pause", "stop"):
            t = time.monotonic()
            mpris.playerctl(command)
            time.sleep(0.3)
            check(mpris.playerctl("status") == "Stopped", "%s with nothing loaded: status %s"
                  % (command, mpris.playerctl("status")))
            check(p.row_texts() == [], "%s with nothing loaded: rows %r" % (command, p.row_texts()))
            p.check_caption(NOT_CHOSEN, "%s with nothing loaded" % command)
            level = max(suite.ears.level(t, time.monotonic()))
            check(level < SILENT_DB, "%s with nothing loaded: sound (%.1f dB)" % (command, level))

        # Volume: to the nearest slider position, signalled; and back.
        volume = mpris.follow("volume")
        for asked, position in (("0.2", 20), ("0.444", 44), ("1.5", 100)):
            mpris.playerctl("volume", asked)
            wait_for(lambda pos=position: p.value("滑块条1")[0] == pos, 5, "the slider at %d" % position)
            volume.wait("%.6f" % (position / 100), "the Volume signalled after volume %s" % asked)
        suite.desk.click_centre(p.unit("滑块条1").extents)     # at 100 a click in the middle pages down
        suite.desk.key("Home")
        wait_for(lambda: p.value("滑块条1")[0] == 0, 5, "the slider at 0")
        volume.wait("0.000000", "the Volume signalled after the slider moved")
        check(mpris.playerctl("volume") == "0.000000", "playerctl volume reads %s" % mpris.playerctl("volume"))

        # Raise.
        suite.desk.run("xdotool", "windowminimize", str(p.wid))
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" in suite.desk.run("xprop", "-id", str(p.wid), "_NET_WM_STATE"), 5,
                 "the window to be minimised")
        mpris.call(ROOT, "Raise")
        wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in suite.desk.run("xprop", "-id", str(p.wid), "_NET_WM_STATE")
                 and suite.desk.active_window() == p.wid, 5, "the window to come back and be active")

        # Quit, as 退出按钮.
        mpris.call(ROOT, "Quit")
        status = p.exit_status()
        check(status == 0, "Quit: exit status %r" % status)
        wait_for(lambda: PLAYER not in mpris.playerctl("-l", check=False).split(), 5,
                 "the player to leave the bus")
    finally:
        mpris.close()


def media_controls_play_pause_stop(suite):
    """A file opened through the dialog is the player's metadata (URL, title,
    length, a track id). Then a table of playerctl requests, each with what
    follows it: the status (read and signalled), the playlist rows, where
    playback stands and what the sink hears. Play never restarts what plays,
    Pause never starts what is stopped, play-pause pauses and resumes, Play
    while paused resumes as 播放按钮 does (adding its row). The stream at the
    sound server is named, has the program's icon and the role music."""
    p = suite.launch()
    ears = suite.ears
    mpris = Mpris(suite)
    try:
        status = mpris.follow("status")
        p.open_file(suite.mp3)
        url = "file://" + urllib.parse.quote(suite.mp3)
        meta = wait_for(lambda: (lambda m: m if m.get("xesam:url") == url and "mpris:length" in m else None)(
            mpris.properties(PLAYER_INTERFACE)["Metadata"]), 10, "the opened file's URL and length in the metadata")
        check(mpris.playerctl("metadata", "xesam:url") == url, "playerctl reads the URL %r"
              % mpris.playerctl("metadata", "xesam:url"))
        check(meta.get("xesam:title") == os.path.basename(suite.mp3), "xesam:title %r" % meta.get("xesam:title"))
        length = meta.get("mpris:length", 0)
        check(abs(length - 30_000_000) < 200_000, "mpris:length %r µs for a 30 s file" % length)
        check(str(meta.get("mpris:trackid", "")).startswith("/") and
              meta.get("mpris:trackid") != "/org/mpris/MediaPlayer2/TrackList/NoTrack",
              "mpris:trackid %r" % meta.get("mpris:trackid"))
        check(mpris.playerctl("status") == "Stopped", "status after opening: %s" % mpris.playerctl("status"))

        shown = p.native(suite.mp3)

        def position():
            return float(mpris.playerctl("position"))

        heard, silenced, stayed_silent = listening(suite, ears)

        def kept_playing(before, what):
            time.sleep(0.3)
            now = position()
            check(now > before, "%s: playback went from %.2f s back to %.2f s" % (what, before, now))

        # (request, status, rows afterwards, what is heard)
        steps = [
            ("play", "Playing", 1, "starts"),
            ("play", "Playing", 1, "keeps playing"),
            ("pause", "Paused", 1, "silences"),
            ("pause", "Paused", 1, "stays silent"),
            ("play-pause", "Playing", 1, "starts"),
            ("play-pause", "Paused", 1, "silences"),
            ("play", "Playing", 2, "starts"),
            ("stop", "Stopped", 2, "silences"),
            ("stop", "Stopped", 2, "stays silent"),
            ("play-pause", "Playing", 2, "starts from the beginning"),
        ]
        for number, (command, expected, rows, sound) in enumerate(steps, 1):
            what = "%d: %s (%s)" % (number, command, sound)
            before = position()
            t_sent = time.monotonic()
            mpris.playerctl(command)
            t_answered = time.monotonic()
            status.wait(expected, what)
            check(mpris.playerctl("status") == expected, "%s: status %s" % (what, mpris.playerctl("status")))
            got = p.wait_rows([shown] * rows)
            check(got == [shown] * rows, "%s: rows %r" % (what, got))
            p.check_caption(shown, what)
            if sound == "starts":
                heard(t_sent, what)
            elif sound == "starts from the beginning":
                heard(t_sent, what)
                # Stopped stands at 0, and it has played no longer than since the request.
                now, since = position(), time.monotonic() - t_sent
                check(before == 0.0 and now <= since + 0.3, "%s: from %.2f s, at %.2f s %.2f s after the request"
                      % (what, before, now, since))
            elif sound == "keeps playing":
                kept_playing(before, what)
            elif sound == "silences":
                silenced(t_answered, what)
            else:
                stayed_silent(t_answered, what)
            if number == 1:
                stream = sink_input_of(suite, p.proc.pid)
                check(stream is not None, "no stream of the program at the sound server")
                named = {k: stream.get(k) for k in ("application.name", "application.icon_name", "media.role",
                                                     "media.name")}
                suite.measure("the stream at the sound server", named)
                check(named == {"application.name": IDENTITY, "application.icon_name": DESKTOP_ENTRY,
                                "media.role": "music", "media.name": IDENTITY}, "the stream is named %r" % named)
    finally:
        mpris.close()


def media_controls_seek(suite):
    """Seeking from the desktop on the tone file (440 Hz to 8 s, 660 Hz after):
    CanSeek once it is loaded; SetPosition and Seek (through playerctl, as
    users do) move playback, heard at the sink in the pitch of where it
    landed, each with one Seeked at the new position; a seek while paused
    moves the position and stays paused and silent, and the resume plays from
    there; a SetPosition for another track or beyond the length does nothing;
    播放按钮 while playing restarts at 0 with a Seeked; a Seek beyond the end
    stops, as Next does with no next track."""
    p = suite.launch()
    ears = suite.ears
    mpris = Mpris(suite)
    seeked = Seeked(suite.rig.env)
    heard, silenced, stayed_silent = listening(suite, ears)
    try:
        p.open_file(suite.mp3)
        meta = wait_for(lambda: (lambda props: props["Metadata"] if props.get("CanSeek") else None)(
            mpris.properties(PLAYER_INTERFACE)), 10, "CanSeek once the file has loaded")
        track = meta["mpris:trackid"]
        length = meta["mpris:length"]

        def position():
            return mpris.properties(PLAYER_INTERFACE)["Position"] / 1e6

        def pitch_after(t, expected, what):
            """The tone heard from 0.5 s after t is `expected` Hz."""
            time.sleep(max(0.0, t + 0.9 - time.monotonic()))
            freq = ears.frequency(t + 0.5, t + 0.9)
            check(abs(freq - expected) < 3, "%s: %.1f Hz heard, expected %.0f Hz" % (what, freq, expected))

        def one_seeked(seen, near_s, what):
            at = seeked.next(seen, what) / 1e6
            check(abs(at - near_s) < 0.5, "%s: Seeked at %.2f s, expected about %.2f s" % (what, at, near_s))
            time.sleep(0.3)
            check(len(seeked.positions) == seen + 1, "%s: Seeked %d times" % (what, len(seeked.positions) - seen))

        def nothing_happens(call, what):
            seen, before = len(seeked.positions), position()
            call()
            time.sleep(0.6)
            now = position()
            check(len(seeked.positions) == seen, "%s: Seeked %r" % (what, seeked.positions[seen:]))
            check(before < now < before + 1.5, "%s: playback went from %.2f s to %.2f s" % (what, before, now))

        t = time.monotonic()
        mpris.playerctl("play")
        heard(t, "play")

        # SetPosition to 20 s: the second pitch, from there on.
        seen = len(seeked.positions)
        t = time.monotonic()
        mpris.call(PLAYER_INTERFACE, "SetPosition", (track, 20_000_000), "(ox)")
        one_seeked(seen, 20.0, "SetPosition 20 s")
        at = position()
        check(20.0 <= at < 21.5 + (time.monotonic() - t), "SetPosition 20 s: at %.2f s" % at)
        pitch_after(t, fixtures.TONE_LATER_HZ, "SetPosition 20 s")

        # Seek back 15 s (playerctl position 15-): the first pitch again.
        seen, from_s = len(seeked.positions), position()
        t = time.monotonic()
        mpris.playerctl("position", "15-")
        one_seeked(seen, from_s - 15.0, "Seek -15 s")
        pitch_after(t, fixtures.TONE_FIRST_HZ, "Seek -15 s")

        # Ignored: another track's id, beyond the length.
        nothing_happens(lambda: mpris.call(PLAYER_INTERFACE, "SetPosition",
                                           ("/com/velquora/player/track/999", 1_000_000), "(ox)"),
                        "SetPosition for another track")
        nothing_happens(lambda: mpris.call(PLAYER_INTERFACE, "SetPosition", (track, length + 1), "(ox)"),
                        "SetPosition beyond the length")

        # Paused: the seek moves the position, the pause stays, silent.
        t = time.monotonic()
        mpris.playerctl("pause")
        silenced(t, "pause")
        seen = len(seeked.positions)
        t = time.monotonic()
        mpris.playerctl("position", "25")
        one_seeked(seen, 25.0, "SetPosition 25 s while paused")
        check(mpris.playerctl("status") == "Paused", "a seek while paused: status %s" % mpris.playerctl("status"))
        check(position() == 25.0, "a seek while paused: at %.3f s" % position())
        stayed_silent(t, "a seek while paused")
        t = time.monotonic()
        mpris.playerctl("play-pause")
        heard(t, "the resume after a seek while paused")
        check(position() >= 25.0, "resumed at %.2f s" % position())
        pitch_after(t, fixtures.TONE_LATER_HZ, "the resume after a seek while paused")
        check(len(seeked.positions) == seen + 1, "the resume in place: Seeked %r" % seeked.positions[seen + 1:])

        # 播放按钮 while playing: from the start, which a client learns by Seeked.
        seen = len(seeked.positions)
        t = p.click_unit("播放按钮")
        one_seeked(seen, 0.0, "播放按钮 while playing")
        pitch_after(t, fixtures.TONE_FIRST_HZ, "播放按钮 while playing")

        # Beyond the end: stopped, at 0.
        t = time.monotonic()
        mpris.playerctl("position", "100+")
        wait_for(lambda: mpris.playerctl("status") == "Stopped", 5, "Seek beyond the end to stop")
        silenced(t, "Seek beyond the end")
        check(position() == 0.0, "stopped at %.2f s" % position())
    finally:
        seeked.close()
        mpris.close()


def files_holding(bytes_, since, folders):
    """The files under `folders` changed since `since` (a time.time()) whose
    contents are `bytes_`."""
    found = []
    for folder in folders:
        for root, _, names in os.walk(folder):
            for name in names:
                path = os.path.join(root, name)
                try:
                    st = os.lstat(path)
                    if st.st_mtime >= since and st.st_size == len(bytes_) and open(path, "rb").read() == bytes_:
                        found.append(path)
                except OSError:
                    pass
    return found


def media_controls_cover_art(suite):
    """A FLAC with an embedded cover: Metadata's mpris:artUrl is a file:// URL
    that this process (another than the player, as a desktop shell is) opens
    and reads the cover's bytes from, exactly; a memory file, not one on disk.
    A file without a picture has no artUrl, and the earlier picture's URL opens
    no more; after the program has ended nothing of it is left, at its URL or
    in any folder it could write to."""
    started = time.time()
    cover_png = os.path.join(suite.work, "封面.png")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=orange:s=64x48",
                    "-frames:v", "1", cover_png], check=True)
    with open(cover_png, "rb") as f:
        cover = f.read()
    wav = os.path.join(suite.work, "cover-source.wav")
    subprocess.run(["sox", "-q", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "3", "sine", "500"],
                   check=True)
    flac = os.path.join(suite.media_dir, "有封面 500 赫兹.flac")
    subprocess.run(["flac", "--silent", "--force", "--picture=3||||" + cover_png, wav, "-o", flac], check=True)

    p = suite.launch()
    mpris = Mpris(suite)
    try:
        def art_of(path):
            def read():
                meta = mpris.properties(PLAYER_INTERFACE)["Metadata"]
                return meta if meta.get("xesam:url") == "file://" + urllib.parse.quote(path) else None
            return wait_for(read, 10, "the metadata of %s" % os.path.basename(path)).get("mpris:artUrl")

        p.open_file(flac)
        url = art_of(flac)
        check(url is not None, "no mpris:artUrl for a FLAC with a cover")
        check(mpris.playerctl("metadata", "mpris:artUrl") == url, "playerctl reads the artUrl %r"
              % mpris.playerctl("metadata", "mpris:artUrl"))
        check(url.startswith("file://"), "mpris:artUrl %r is no file:// URL" % url)
        path = urllib.parse.unquote(urllib.parse.urlparse(url).path)
        with open(path, "rb") as f:
            served = f.read()
        check(served == cover, "the art's %d bytes are not the embedded %d-byte picture" % (len(served), len(cover)))
        target = os.readlink(path) if os.path.islink(path) else path
        check(target.startswith("/memfd:"), "the art is served from %r, not from memory" % target)

        p.open_file(suite.mp3)
        check(art_of(suite.mp3) is None, "an artUrl for an MP3 without a picture")
        check(not os.path.exists(path), "the earlier picture is still served at %s" % path)

        p.open_file(flac)
        url = art_of(flac)
        check(url is not None, "no mpris:artUrl when the FLAC is opened again")
        path = urllib.parse.unquote(urllib.parse.urlparse(url).path)
        mpris.call(ROOT, "Quit")
        check(p.exit_status() == 0, "Quit: exit status %r" % p.proc.returncode)
        check(not os.path.exists(path), "the art outlived the program at %s" % path)
        env = suite.rig.env
        left = files_holding(cover, started, [env["HOME"], env["XDG_RUNTIME_DIR"], tempfile.gettempdir()])
        left = [f for f in left if f != cover_png]
        check(not left, "the picture was written to %r" % left)
    finally:
        mpris.close()


def media_controls_without_a_bus(suite):
    """Started with no session bus, the program comes up, says nothing and
    ends as before."""
    env = dict(suite.rig.env)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    env["NO_AT_BRIDGE"] = "1"
    env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
    log_path = os.path.join(suite.work, "no-bus.log")
    with open(log_path, "wb") as log:
        proc = popen([suite.program], env=env, cwd=suite.start_dir, stdin=subprocess.DEVNULL, stdout=log,
                     stderr=log)
        suite.rig.track(proc)
        try:
            wid = wait_for(lambda: next(iter(suite.desk.windows(pid=proc.pid)), None), 20, "the window")
            time.sleep(1.0)         # past the first paint, when it would register
            check(proc.poll() is None, "the program ended by itself")
            suite.desk.run("wmctrl", "-i", "-c", hex(wid))
            check(proc.wait(timeout=10) == 0, "exit status %r" % proc.returncode)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
    with open(log_path, "rb") as f:
        said = f.read().decode("utf-8", "replace")
    check(said == "", "the program printed %r" % said)
