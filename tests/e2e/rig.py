"""The desktop the end-to-end suite and the whole-program benchmarks
(bench/) run the player on.

A private X server (Xvfb) with openbox, a private D-Bus session (the
accessibility bus is activated from it on first use), and a private PulseAudio
with a null sink whose monitor is recorded for the whole run. Nothing here
touches the user's own display, sound server or buses: every process gets its
environment from Rig.env, and everything started is ended by Rig.close(),
or by the kernel should the process that started the rig die first.
"""

import array
import bisect
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import wave

RATE = 44100          # the null sink's rate; the recording has the same
CHANNELS = 2
SINK = "velquora_e2e"


def _die_with_parent():
    """Run in each child before exec: should the suite itself be killed, the
    kernel ends the child too, so no server outlives a run."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


def popen(argv, **kw):
    """subprocess.Popen in a session of its own, ended along with the suite."""
    kw.setdefault("start_new_session", True)
    return subprocess.Popen(argv, preexec_fn=_die_with_parent, **kw)


class RigError(RuntimeError):
    """The rig itself could not be brought up (not a fault of the program)."""


def wait_until(predicate, timeout, what, step=0.05, error=RigError):
    """Polls predicate (at least once) until it gives a true value, which it
    returns; raises `error` once `timeout` seconds have passed."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise error("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(step)


def _wait_for(predicate, timeout, what):
    wait_until(predicate, timeout, what)


def _read_line(fd, timeout):
    """One line a starting server writes to the pipe `fd` (closed after)."""
    buf = b""
    deadline = time.monotonic() + timeout
    while not buf.endswith(b"\n") and time.monotonic() < deadline:
        chunk = os.read(fd, 256)
        if not chunk:
            break
        buf += chunk
    os.close(fd)
    return buf.strip().decode()


class Recorder:
    """Records the sink's monitor through parec and keeps every frame in memory.

    Each read from parec is stamped with time.monotonic(). A frame can never
    arrive before it was played, so the earliest arrival among the reads near
    a moment gives the capture clock there: frame_at(t) maps a monotonic time
    to a frame index, erring late by the recorder's delivery delay of a few
    milliseconds. The estimate is local because the sink's clock and ours
    drift apart by a few milliseconds a minute.
    """

    SPAN = 2.0    # seconds of reads either side of a moment that fix its clock

    def __init__(self, env=None, log=None):
        """env None: no parec, the reads come through _take() alone (the
        suite's own tests of the clock)."""
        self._data = bytearray()     # frames from self._dropped on
        self._dropped = 0            # frames let go by trim()
        self._lock = threading.Lock()
        self._reads = []             # (arrival time, time of frame 0 by this read)
        self._proc = self._thread = None
        if env is None:
            return
        self._proc = popen(
            ["parec", "--raw", "--format=s16le", "--rate=%d" % RATE,
             "--channels=%d" % CHANNELS, "--latency-msec=5",
             "--device=%s.monitor" % SINK],
            stdout=subprocess.PIPE, stderr=log, env=env)
        self._thread = threading.Thread(target=self._pump, daemon=True)
        self._thread.start()

    def _pump(self):
        fd = self._proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 4096)
            now = time.monotonic()
            if not chunk:
                return
            self._take(chunk, now)

    def _take(self, chunk, now):
        """One read from parec, arrived at monotonic time `now`."""
        with self._lock:
            self._data += chunk
            frames = self._dropped + len(self._data) // (2 * CHANNELS)
            self._reads.append((now, now - frames / RATE))

    def frames(self):
        """Frames recorded since the start (those let go by trim() included)."""
        with self._lock:
            return self._dropped + len(self._data) // (2 * CHANNELS)

    def _origin_near(self, t):
        if not self._reads:
            raise RigError("the recorder has not delivered anything yet")
        lo = bisect.bisect_left(self._reads, (t - self.SPAN,))
        hi = bisect.bisect_right(self._reads, (t + self.SPAN,))
        if lo >= hi:     # nothing that close yet: the latest reads
            lo, hi = max(0, len(self._reads) - 200), len(self._reads)
        return min(origin for _, origin in self._reads[lo:hi])

    def frame_at(self, t):
        with self._lock:
            return self._frame_at_locked(t)

    def time_at(self, frame):
        """The monotonic time a frame was played at (frame_at's inverse)."""
        with self._lock:
            if not self._reads:
                raise RigError("the recorder has not delivered anything yet")
            guess = self._reads[-1][1] + frame / RATE
            return self._origin_near(guess) + frame / RATE

    def _raw(self, f0, f1):
        """The s16 samples of frames f0..f1 (interleaved; f0 no earlier than kept)."""
        f0 = max(f0, self._dropped)
        at = (f0 - self._dropped) * 2 * CHANNELS
        samples = array.array("h")
        samples.frombytes(bytes(self._data[at:max(at, (f1 - self._dropped) * 2 * CHANNELS)]))
        if sys.byteorder != "little":
            samples.byteswap()
        return f0, samples

    def peaks(self, t0, t1, timeout=10.0):
        """(first frame, [max(|left|, |right|) per frame as ints 0..32768])
        played between t0 and t1: for scanning long stretches quickly."""
        self.wait_until(t1, timeout)
        with self._lock:
            f0, samples = self._raw(self._frame_at_locked(t0), self._frame_at_locked(t1))
        return f0, list(map(max, map(abs, samples[0::2]), map(abs, samples[1::2])))

    def trim(self):
        """Lets go of everything recorded so far (the clock and the frame
        numbering go on): long runs keep only what they still measure."""
        with self._lock:
            frames = len(self._data) // (2 * CHANNELS)
            self._dropped += frames
            del self._data[:frames * 2 * CHANNELS]
            keep_from = bisect.bisect_left(self._reads, (time.monotonic() - self.SPAN,))
            del self._reads[:min(keep_from, max(0, len(self._reads) - 200))]

    def _frame_at_locked(self, t):
        return int(round((t - self._origin_near(t)) * RATE))

    def wait_until(self, t, timeout=5.0):
        """Blocks until everything played up to monotonic time t is recorded."""
        _wait_for(lambda: self.frames() >= self.frame_at(t) + 1, timeout + max(0.0, t - time.monotonic()),
                  "the recording to reach the requested time")

    def segment(self, t0, t1):
        """(left, right) sample arrays (floats in -1..1) played between t0 and t1."""
        self.wait_until(t1)
        with self._lock:
            _, samples = self._raw(self._frame_at_locked(t0), self._frame_at_locked(t1))
        left = [s / 32768.0 for s in samples[0::2]]
        right = [s / 32768.0 for s in samples[1::2]]
        return left, right

    def save_since(self, path, t):
        """Writes what was played from monotonic time t on as a WAV file."""
        with self._lock:
            start = max(0, int(round((t - self._origin_near(t)) * RATE)) - self._dropped) if self._reads else 0
            raw = bytes(self._data[start * 2 * CHANNELS:])
        with wave.open(path, "wb") as w:
            w.setnchannels(CHANNELS)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(raw)

    def close(self):
        _end(self._proc)
        if self._thread is not None:
            self._thread.join(timeout=2)


def end(proc, grace=3.0):
    """Ends one process that the rig started, politely first."""
    if proc is None or proc.poll() is not None:
        return
    try:
        proc.terminate()
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=grace)
    except ProcessLookupError:
        pass


_end = end


class Rig:
    """accessibility=False leaves the accessibility bus out (nothing can
    activate it) and Qt's bridge off: a program starts as on a desktop
    without assistive tools, as the benchmarks measure it.

    listen=False starts the sound server without the keeper stream and the
    recorder (self.recorder stays None) and does not prove the sound: nothing
    plays into the server or records from it but the program under
    measurement, so what the server spends is that program's stream alone."""

    def __init__(self, log_path=None, accessibility=True, prefix="velquora-e2e-", listen=True):
        self.accessibility = accessibility
        self.listen = listen
        self.root = tempfile.mkdtemp(prefix=prefix)
        try:
            ctypes.CDLL(None, use_errno=True).prctl(36, 1)   # PR_SET_CHILD_SUBREAPER
        except (OSError, AttributeError):
            pass
        self._procs = []          # started processes, ended in reverse order
        self._extra_pids = []     # daemons that detach (the bus launcher's children)
        self.recorder = None
        self.pulse = None          # the sound server's process
        self.display = None
        log_path = log_path or os.path.join(self.root, "rig.log")
        self._log = open(log_path, "ab")
        self.env = self._base_env()

    # -- environment -------------------------------------------------------

    def _base_env(self):
        run = os.path.join(self.root, "run")
        home = os.path.join(self.root, "home")
        for d in (run, home, os.path.join(run, "pulse")):
            os.makedirs(d, mode=0o700, exist_ok=True)
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_RUNTIME_DIR": run,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "PULSE_RUNTIME_PATH": os.path.join(run, "pulse"),
            "PULSE_SERVER": "unix:" + os.path.join(run, "pulse", "native"),
            "LANG": "C.UTF-8",
            "LC_ALL": "C.UTF-8",
            "SDL_AUDIODRIVER": "pulseaudio",
            "QT_QPA_PLATFORM": "xcb",
        }
        if self.accessibility:
            env.update({"QT_ACCESSIBILITY": "1", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "NO_AT_BRIDGE": "0"})
        return env

    @property
    def log(self):
        """The rig's log file (binary), for the output of what runs in it."""
        return self._log

    def _start(self, argv, **kw):
        proc = popen(argv, env=kw.pop("env", self.env), stdout=kw.pop("stdout", self._log),
                     stderr=kw.pop("stderr", self._log), stdin=subprocess.DEVNULL, **kw)
        self._procs.append(proc)
        return proc

    # -- pieces ------------------------------------------------------------

    def _start_x(self):
        r, w = os.pipe()
        xvfb = self._start(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24",
                            "-nolisten", "tcp", "-noreset", "+extension", "RANDR"], pass_fds=(w,))
        os.close(w)
        number = _read_line(r, 15)
        if not number.isdigit():
            raise RigError("Xvfb did not report a display (exit %s)" % xvfb.poll())
        self.display = ":" + number
        self.env["DISPLAY"] = self.display
        _wait_for(lambda: subprocess.run(["xdpyinfo"], env=self.env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL).returncode == 0, 10, "the X server")

    def _start_wm(self):
        # openbox names itself on the screen (wmctrl -m) early in its start, but
        # a window mapped before it has finished starting is never shown. What
        # it runs with --startup comes once it has finished: it marks the screen.
        started = "VELQUORA_TEST_WM_STARTED"
        self._start(["openbox", "--sm-disable", "--startup",
                     "xprop -root -f %s 8s -set %s yes" % (started, started)])
        _wait_for(lambda: b"yes" in subprocess.run(["xprop", "-root", started], env=self.env, capture_output=True)
                  .stdout, 30, "openbox")

    def _start_session_bus(self):
        conf = os.path.join(self.root, "session.conf")
        with open(conf, "w") as f:
            f.write("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=%s</listen>
%s  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""" % (os.path.join(self.root, "run"), "  <standard_session_servicedirs/>\n" if self.accessibility else ""))
        r, w = os.pipe()
        self._start(["dbus-daemon", "--config-file=" + conf, "--nofork", "--print-address=%d" % w],
                    pass_fds=(w,))
        os.close(w)
        address = _read_line(r, 10)
        if not address:
            raise RigError("the session bus did not report its address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _start_pulse(self):
        sock = self.env["PULSE_SERVER"][len("unix:"):]
        self.pulse = self._start(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                     "--log-target=stderr", "--log-level=error",
                     "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + sock,
                     "-L", "module-null-sink sink_name=%s rate=%d channels=%d format=s16le" % (SINK, RATE, CHANNELS)])

        def ready():
            return subprocess.run(["pactl", "info"], env=self.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0
        _wait_for(ready, 15, "PulseAudio")
        subprocess.run(["pactl", "set-default-sink", SINK], env=self.env, check=True, stdout=self._log,
                       stderr=self._log)
        if not self.listen:
            return
        # Without a stream of its own the null sink renders in 2-second blocks;
        # a silent keeper stream makes it run in small steps all the time.
        self._start(["pacat", "--playback", "--latency-msec=10", "--device=" + SINK,
                     "--raw", "--format=s16le", "--rate=%d" % RATE, "--channels=2", "/dev/zero"])
        self.recorder = Recorder(self.env, self._log)
        self._procs.append(self.recorder._proc)
        _wait_for(lambda: self.recorder.frames() > RATE // 10, 10, "the recording to start")

    def _prove_sound(self):
        """Plays a known tone into the sink and checks that the recording
        holds it, in time and at its level: the rig hears what is played."""
        import math  # noqa: PLC0415
        amplitude, freq, length = 0.25, 1000.0, 0.3
        tone = array.array("h")
        for i in range(int(RATE * length)):
            v = int(round(amplitude * 32767 * math.sin(2 * math.pi * freq * i / RATE)))
            tone.extend((v, v))
        if sys.byteorder != "little":
            tone.byteswap()
        player = popen(["pacat", "--playback", "--latency-msec=20", "--device=" + SINK, "--raw",
                                   "--format=s16le", "--rate=%d" % RATE, "--channels=2"],
                                  stdin=subprocess.PIPE, stdout=self._log, stderr=self._log, env=self.env)
        try:
            time.sleep(0.2)
            t0 = time.monotonic()
            player.stdin.write(tone.tobytes())
            player.stdin.close()
            player.wait(timeout=10)
        finally:
            _end(player)
        left, right = self.recorder.segment(t0 - 0.1, t0 + length + 0.3)
        heard = [i for i, s in enumerate(left) if abs(s) > amplitude / 2]
        if not heard:
            raise RigError("the recording does not hold the test tone")
        onset = heard[0] / RATE - 0.1
        peak = max(abs(s) for s in right)
        if not -0.02 < onset < 0.1 or abs(peak - amplitude) > 0.02:
            raise RigError("the test tone was recorded %.3f s after it was played, peak %.3f" % (onset, peak))

    # -- whole rig -----------------------------------------------------------

    def start(self, attempts=3):
        """Brings the rig up; a failed attempt is torn down and tried again."""
        last = None
        for _ in range(attempts):
            try:
                self._start_x()
                self._start_wm()
                self._start_session_bus()
                self._start_pulse()
                if self.listen:
                    self._prove_sound()
                return self
            except (RigError, OSError, subprocess.CalledProcessError) as e:
                last = e
                self._log.write(("rig start failed: %s\n" % e).encode())
                self._teardown_processes()
                self.env = self._base_env()
        raise RigError("the rig did not start: %s" % last)

    def freeze_pulse(self, frozen):
        """The sound server stands still (SIGSTOP), as a process the system
        has stopped, or runs on (SIGCONT); so does what records its sink."""
        os.kill(self.pulse.pid, signal.SIGSTOP if frozen else signal.SIGCONT)

    def restart_pulse(self, down=2.0):
        """The sound server dies, stays away for `down` seconds and starts
        again on the same socket, with a new recorder (self.recorder) when
        the rig listens."""
        if self.recorder is not None:
            self.recorder.close()
        self.pulse.kill()
        self.pulse.wait()
        time.sleep(down)
        self._start_pulse()

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.display, "-window", "root", path], env=self.env,
                       stdout=self._log, stderr=self._log, timeout=20)

    def track(self, proc):
        """Hands a process to the rig so that close() ends it too."""
        self._procs.append(proc)
        return proc

    def _teardown_processes(self):
        if self.recorder is not None:
            self.recorder.close()
            self.recorder = None
        # Daemons activated on the session bus (the accessibility bus and its
        # registry) are ours too: they run with our private bus address.
        for pid in self._bus_children():
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for proc in reversed(self._procs):
            _end(proc)
        self._procs = []

    def _bus_children(self):
        """Processes started with this rig's private session bus address."""
        address = self.env.get("DBUS_SESSION_BUS_ADDRESS")
        if not address:
            return []
        mine = {p.pid for p in self._procs}
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) in mine or int(entry) == os.getpid():
                continue
            try:
                with open("/proc/%s/environ" % entry, "rb") as f:
                    environ = f.read().split(b"\0")
            except OSError:
                continue
            if ("DBUS_SESSION_BUS_ADDRESS=" + address).encode() in environ:
                found.append(int(entry))
        return found

    def close(self):
        self._teardown_processes()
        # Daemons that detached from their parents (the accessibility bus
        # launcher's) were handed to us as the subreaper: collect them.
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                break
            if pid == 0:
                time.sleep(0.05)
        self._log.close()
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()
