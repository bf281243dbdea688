#!/usr/bin/env python3
"""How long the first Play of a fresh process takes to reach the sound
server, under PulseAudio and under PipeWire without its PulseAudio bridge.

    bench/first_sound.py --program BUILD/platform/audio/velquora-firstsound
                         [--compare OTHER/velquora-firstsound] [--runs N]

Starts a private PulseAudio (a null sink kept running by a silent stream, as
the end-to-end rig's) and a private PipeWire (pipewire, wireplumber on a
private session bus, a null sink), each in a runtime folder of its own, with neither PULSE_SERVER nor
SDL_AUDIODRIVER set: the program finds its server as it would on a desktop.
Each run is a new process of velquora-firstsound on a 2 s WAV file: from
playFrom(-1) to the device's first callback taking frames, which includes
loading SDL and finding its driver. Runs alternate between the servers (and
programs) so that the machine's load falls on all alike. Prints a Markdown
table: median, 90th percentile and worst, and the output each run used.
"""

import argparse
import math
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import wave


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise SystemExit("timed out waiting for " + what)
        time.sleep(0.05)


def tone(path, seconds=2.0, rate=48000):
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        frames = bytearray()
        for i in range(int(seconds * rate)):
            v = int(8000 * math.sin(2 * math.pi * 440 * i / rate))
            frames += struct.pack("<hh", v, v)
        w.writeframes(bytes(frames))


class Server:
    def __init__(self, root, name):
        self.name = name
        self.run = os.path.join(root, name, "run")
        self.home = os.path.join(root, name, "home")
        for d in (self.run, self.home):
            os.makedirs(d, mode=0o700)
        self.env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home,
                    "XDG_RUNTIME_DIR": self.run, "LANG": "C.UTF-8"}
        self.procs = []
        self.log = open(os.path.join(root, name + ".log"), "ab")

    def start(self, argv, env=None):
        p = subprocess.Popen(argv, env=env or self.env, stdin=subprocess.DEVNULL, stdout=self.log,
                             stderr=self.log, start_new_session=True)
        self.procs.append(p)
        return p

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def pulseaudio(root):
    s = Server(root, "pulseaudio")
    sock = os.path.join(s.run, "pulse", "native")
    os.makedirs(os.path.dirname(sock), mode=0o700)
    s.start(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--log-target=stderr", "--log-level=error",
             "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + sock,
             "-L", "module-null-sink sink_name=velquora_null rate=48000 channels=2"])
    wait_for(lambda: subprocess.run(["pactl", "info"], env=s.env, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL).returncode == 0, 15, "PulseAudio")
    subprocess.run(["pactl", "set-default-sink", "velquora_null"], env=s.env, check=True, stdout=s.log)
    # As in the end-to-end rig: without a stream of its own the null sink
    # renders in 2-second blocks, and a new stream waits for the next one.
    s.start(["pacat", "--playback", "--latency-msec=10", "--device=velquora_null", "--raw", "--format=s16le",
             "--rate=48000", "--channels=2", "/dev/zero"])
    return s


def pipewire(root):
    s = Server(root, "pipewire")
    bus = "unix:path=" + os.path.join(s.run, "bus")
    s.start(["dbus-daemon", "--session", "--nofork", "--address=" + bus])
    wait_for(lambda: os.path.exists(os.path.join(s.run, "bus")), 10, "the session bus")
    s.env["DBUS_SESSION_BUS_ADDRESS"] = bus
    s.start(["pipewire"])
    wait_for(lambda: os.path.exists(os.path.join(s.run, "pipewire-0")), 10, "PipeWire")
    s.start(["wireplumber"])
    wait_for(lambda: "WirePlumber" in subprocess.run(["pw-cli", "ls", "Client"], env=s.env, capture_output=True,
                                                     text=True).stdout, 15, "WirePlumber")
    # Lingers after pw-cli leaves; WirePlumber makes it the default sink.
    subprocess.run(["pw-cli", "create-node", "adapter",
                    "{ factory.name=support.null-audio-sink node.name=velquora-null media.class=Audio/Sink "
                    "object.linger=true audio.position=[FL FR] }"], env=s.env, check=True, stdout=s.log)
    wait_for(lambda: "velquora-null" in subprocess.run(["wpctl", "status"], env=s.env, capture_output=True,
                                                       text=True).stdout, 15, "the null sink")
    return s


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(q * (len(ordered) - 1))))]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--program", required=True)
    ap.add_argument("--compare", help="another build's velquora-firstsound, run alike")
    ap.add_argument("--runs", type=int, default=30)
    args = ap.parse_args()
    for tool in ("pulseaudio", "pactl", "pacat", "pipewire", "wireplumber", "pw-cli", "wpctl", "dbus-daemon"):
        if not shutil.which(tool):
            raise SystemExit("needs %s (Debian: pulseaudio, pulseaudio-utils, pipewire, pipewire-bin, "
                             "wireplumber, dbus-daemon)" % tool)
    programs = [("this build", os.path.abspath(args.program))]
    if args.compare:
        programs.append(("compared", os.path.abspath(args.compare)))

    root = tempfile.mkdtemp(prefix="velquora-first-sound-")
    servers = []
    try:
        servers = [pulseaudio(root), pipewire(root)]
        fixture = os.path.join(root, "tone.wav")
        tone(fixture)
        times = {}
        outputs = {}
        load0 = os.getloadavg()
        for _ in range(args.runs):
            for server in servers:
                for label, program in programs:
                    r = subprocess.run([program, fixture], env=server.env, capture_output=True, text=True,
                                       timeout=60)
                    if r.returncode != 0:
                        raise SystemExit("%s under %s: %s" % (label, server.name, r.stderr.strip()))
                    ms, output = r.stdout.split()
                    times.setdefault((server.name, label), []).append(float(ms))
                    outputs.setdefault((server.name, label), {}).setdefault(output, 0)
                    outputs[(server.name, label)][output] += 1
        load1 = os.getloadavg()
        print("| server | program | runs | median ms | p90 ms | worst ms | output |")
        print("|---|---|---|---|---|---|---|")
        for (name, label), values in times.items():
            used = ", ".join("%s ×%d" % kv for kv in sorted(outputs[(name, label)].items()))
            print("| %s | %s | %d | %.0f | %.0f | %.0f | %s |" % (
                name, label, len(values), statistics.median(values), percentile(values, 0.9), max(values), used))
        print("\nload average before %.2f, after %.2f (1 min)" % (load0[0], load1[0]))
    finally:
        for s in servers:
            s.close()
        shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
