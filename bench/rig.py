"""The private desktop the whole-program benchmarks run in.

Xvfb with openbox, a private session bus, and a private PulseAudio whose only
sink is a null sink. A silent keeper stream (pacat from /dev/zero) keeps that
sink rendering in small steps, and parec records its monitor for the whole run,
every block stamped with the monotonic clock so that a time can be turned into
a frame of the recording. Every process is started here and ended by close().
"""

import array
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

RATE = 44100
SINK = "bench_null"


class RigError(RuntimeError):
    pass


def wait_until(predicate, timeout, what, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    raise RigError("timed out waiting for " + what)


class Recording:
    """parec on the sink's monitor, kept in memory (s16 stereo).

    Frame 0's monotonic time is estimated from the arrival of every block:
    a frame cannot arrive before it was played, so the earliest estimate
    wins. Errs late by parec's own delivery delay (latency 5 ms)."""

    def __init__(self, env, log):
        self.proc = subprocess.Popen(
            ["parec", "--raw", "--format=s16le", "--rate=%d" % RATE, "--channels=2",
             "--latency-msec=5", "--device=%s.monitor" % SINK],
            stdout=subprocess.PIPE, stderr=log, env=env, start_new_session=True)
        self.data = bytearray()
        self.origin = None
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._pump, daemon=True)
        self.thread.start()

    def _pump(self):
        fd = self.proc.stdout.fileno()
        while True:
            chunk = os.read(fd, 8192)
            t = time.monotonic()
            if not chunk:
                return
            with self.lock:
                self.data += chunk
                origin = t - (len(self.data) // 4) / RATE
                if self.origin is None or origin < self.origin:
                    self.origin = origin

    def frames(self):
        with self.lock:
            return len(self.data) // 4

    def frame_at(self, t):
        with self.lock:
            return int(round((t - self.origin) * RATE))

    def time_at(self, frame):
        with self.lock:
            return self.origin + frame / RATE

    def peaks(self, t0, t1, timeout=10):
        """max(|left|, |right|) per frame (ints, 0..32768) between t0 and t1."""
        wait_until(lambda: self.origin is not None and self.frames() > self.frame_at(t1), timeout + max(0, t1 - time.monotonic()),
                   "the recording to reach %.3f" % t1)
        f0, f1 = max(0, self.frame_at(t0)), self.frame_at(t1)
        with self.lock:
            raw = bytes(self.data[f0 * 4:f1 * 4])
        s = array.array("h")
        s.frombytes(raw)
        if sys.byteorder != "little":
            s.byteswap()
        return f0, [max(abs(a), abs(b)) for a, b in zip(s[0::2], s[1::2])]

    def trim(self):
        """Drops what was recorded so far (keeps the clock)."""
        with self.lock:
            frames = len(self.data) // 4
            self.origin += frames / RATE
            del self.data[:frames * 4]

    def close(self):
        end(self.proc)


def end(proc, grace=3.0):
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


class Rig:
    def __init__(self, log_path):
        self.root = tempfile.mkdtemp(prefix="velquora-bench-")
        self.log = open(log_path, "ab")
        self.procs = []
        self.recording = None
        run = os.path.join(self.root, "run")
        home = os.path.join(self.root, "home")
        for d in (run, home, os.path.join(run, "pulse")):
            os.makedirs(d, mode=0o700, exist_ok=True)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_RUNTIME_DIR": run,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "PULSE_RUNTIME_PATH": os.path.join(run, "pulse"),
            "PULSE_SERVER": "unix:" + os.path.join(run, "pulse", "native"),
            "LANG": "C.UTF-8",
            "SDL_AUDIODRIVER": "pulseaudio",
            "QT_QPA_PLATFORM": "xcb",
        }
        # The fontconfig cache is the machine's: a user's desktop has a warm one too.

    def start_proc(self, argv, **kw):
        kw.setdefault("stdout", self.log)
        kw.setdefault("stderr", self.log)
        p = subprocess.Popen(argv, env=kw.pop("env", self.env), stdin=subprocess.DEVNULL,
                             start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def _read_line_from(self, r, timeout):
        buf = b""
        deadline = time.monotonic() + timeout
        while not buf.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(r, 256)
            if not chunk:
                break
            buf += chunk
        os.close(r)
        return buf.strip().decode()

    def start(self):
        try:
            return self._start()
        except BaseException:
            self.close()
            raise

    def _start(self):
        r, w = os.pipe()
        self.start_proc(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                         "-noreset"], pass_fds=(w,))
        os.close(w)
        display = self._read_line_from(r, 15)
        if not display.isdigit():
            raise RigError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + display
        self.start_proc(["openbox", "--sm-disable"])
        wait_until(lambda: b"openbox" in subprocess.run(["wmctrl", "-m"], env=self.env, capture_output=True)
                   .stdout.lower(), 10, "openbox")

        conf = os.path.join(self.root, "bus.conf")
        with open(conf, "w") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
                    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
                    '<busconfig><type>session</type><listen>unix:dir=%s</listen>'
                    '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                    '<allow eavesdrop="true"/><allow own="*"/></policy>'
                    '</busconfig>\n' % os.path.join(self.root, "run"))
        r, w = os.pipe()
        self.start_proc(["dbus-daemon", "--config-file=" + conf, "--nofork", "--print-address=%d" % w],
                        pass_fds=(w,))
        os.close(w)
        address = self._read_line_from(r, 10)
        if not address:
            raise RigError("the session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

        sock = self.env["PULSE_SERVER"][len("unix:"):]
        self.start_proc(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                         "--log-target=stderr", "--log-level=error",
                         "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + sock,
                         "-L", "module-null-sink sink_name=%s rate=%d channels=2 format=s16le" % (SINK, RATE)])
        wait_until(lambda: subprocess.run(["pactl", "info"], env=self.env, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL).returncode == 0, 15, "PulseAudio")
        subprocess.run(["pactl", "set-default-sink", SINK], env=self.env, check=True,
                       stdout=self.log, stderr=self.log)
        self.start_proc(["pacat", "--playback", "--latency-msec=10", "--device=" + SINK, "--raw",
                         "--format=s16le", "--rate=%d" % RATE, "--channels=2", "/dev/zero"])
        self.recording = Recording(self.env, self.log)
        wait_until(lambda: self.recording.frames() > RATE // 5, 10, "the recording")
        return self

    def close(self):
        if self.recording:
            self.recording.close()
        for p in reversed(self.procs):
            end(p)
        self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)
