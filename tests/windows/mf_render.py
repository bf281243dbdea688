#!/usr/bin/python3
"""The Windows engine's Media Foundation decoder under wine64, through
velquora-render.exe: each file rendered to WAV and compared with FFmpeg's
float decode of the same file on Linux (the engine's downmix applied to it).

    mf_render.py BUILD_DIR [--corpus DIR] [--keep DIR]

BUILD_DIR is the 64-bit Windows build (tests/windows/check.sh wine-build).
Media Foundation is the fallback for what the FFmpeg decoder module refuses
and for a program copied without the module: velquora-render.exe runs here
from a folder of its own, without the module, as such a copy would.
Under Wine the source reader answers through winegstreamer, that is, the
host's GStreamer decoders: the plugin packages must be installed (build.sh
lists them with the Windows packages). What is proven here is the program's
Media Foundation code, not Windows' codecs.

Lossless paths must match exactly (to float rounding); lossy ones within the
tolerance below, after finding the lag between the two decoders (they trim
an encoder's priming differently). The damaged files must be refused, or
rendered, cleanly and in time: exit status 0 or 1, never a crash or a hang.
Lossless files are also moved about as a pause and resume do
(velquora_mf_seek_probe.exe), each seek frame-exact.
"""
import argparse
import array
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
GSTREAMER_PACKAGES = ("gstreamer1.0-plugins-base", "gstreamer1.0-plugins-good", "gstreamer1.0-plugins-bad",
                      "gstreamer1.0-plugins-ugly", "gstreamer1.0-libav")

# Lossless: the largest difference allowed from FFmpeg's decode (both are
# exact integer-to-float conversions; the downmix sums in float).
EXACT = 1e-6
# Lossy (AAC, WMA): two decoders of the same stream, the RMS difference
# relative to the signal's. Measured under Wine 8 (GStreamer's libav plugin):
# AAC 0.0002, WMA v2 below 0.0001; the bound leaves room for another
# decoder build (each run prints its figures).
LOSSY_RELATIVE_RMS = 0.02
# How far apart two decoders may start a lossy stream (their priming and
# padding rules differ), in frames.
MAX_LAG = 8192

faults = []


def check(ok, what):
    if not ok:
        faults.append(what)
        print("FAIL:", what)
    return ok


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


# ---- fixtures ----------------------------------------------------------------

def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-v", "error", "-y", *args], check=True, stdin=subprocess.DEVNULL, timeout=120)


def tones(channels, rate, seconds=3.5):
    """An lavfi source: a rising sweep at a different pitch on each channel,
    so that a swapped or misplaced channel shows, and so does a lag (a
    steady tone would repeat itself every period)."""
    exprs = "|".join("0.25*sin(2*PI*(%d*t+150*t*t))" % (300 + 170 * c) for c in range(channels))
    layout = {1: "mono", 2: "stereo", 6: "5.1"}[channels]
    return ["-f", "lavfi", "-i", "aevalsrc=exprs=%s:s=%d:d=%s:c=%s" % (exprs, rate, seconds, layout)]


# name, channels, rate, codec arguments, lossless
FIXTURES = [
    ("stereo16.wav", 2, 44100, ["-c:a", "pcm_s16le"], True),
    ("mono24.wav", 1, 48000, ["-c:a", "pcm_s24le"], True),
    ("stereo16.flac", 2, 44100, ["-c:a", "flac", "-sample_fmt", "s16"], True),
    ("mono24.flac", 1, 96000, ["-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24"], True),
    ("surround.flac", 6, 48000, ["-c:a", "flac", "-sample_fmt", "s16"], True),
    ("alac.m4a", 2, 44100, ["-c:a", "alac", "-sample_fmt", "s16p"], True),
    ("aac.m4a", 2, 44100, ["-c:a", "aac", "-b:a", "160k"], False),
    ("wmav2.wma", 2, 44100, ["-c:a", "wmav2", "-b:a", "160k"], False),
]

# From the corpus (taglib-test-data/): name, lossless, and for a lossless
# file how many frames short of FFmpeg's decode Wine's path may end.
CORPUS = [
    ("sinewave.flac", True, 0), ("no-tags.flac", True, 0), ("silence-44-s.flac", True, 0),
    ("float64.wav", True, 0), ("uint8we.wav", True, 0), ("alaw.wav", True, 0), ("empty_alac.m4a", True, 0),
    ("has-tags.m4a", False, 0),
    # GStreamer's ASF demuxer drops the last frames of the last packet (15
    # here); what it delivers matches FFmpeg's to the bit.
    ("lossless.wma", True, 15),
    ("silence-1.wma", False, 0),
]

# Damaged or foreign files from the corpus, each either refused with a reason
# or rendered, cleanly. winegstreamer never answers on infloop.m4a: the source
# gives the reader up at its deadline and the file is refused with that
# reason; Wine's own GStreamer thread, still stuck, may then fault as the
# process ends (after the program is done), which Windows would not see.
DAMAGED_CORPUS = [("segfault.wav", "clean"), ("invalid-chunk.wav", "clean"), ("zero-size-chunk.wav", "clean"),
                  ("infloop.m4a", "stuck"), ("64bit.mp4", "clean"), ("empty-seektable.flac", "clean")]


def make_fixtures(folder):
    made = []
    for name, channels, rate, codec, lossless in FIXTURES:
        path = os.path.join(folder, name)
        ffmpeg(*tones(channels, rate), *codec, path)
        made.append((path, lossless))
    # Refused by name and content alike: noise named like audio, and the
    # head of a FLAC file without the rest.
    with open(os.path.join(folder, "noise.m4a"), "wb") as f:
        f.write(bytes((i * 7919 + 13) % 251 for i in range(20000)))
    with open(os.path.join(folder, "stereo16.flac"), "rb") as f:
        head = f.read(300)
    with open(os.path.join(folder, "cut.flac"), "wb") as f:
        f.write(head)
    return made, [(os.path.join(folder, "noise.m4a"), "hresult"), (os.path.join(folder, "cut.flac"), "clean")]


# ---- decoding ----------------------------------------------------------------

def reference(path):
    """FFmpeg's decode: (rate, stereo float frames interleaved) with the
    engine's downmix (downmix.h) applied to the stream's own channels."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                            "stream=sample_rate,channels,channel_layout", "-of", "default=nw=1", path],
                           capture_output=True, text=True, check=True, timeout=60).stdout
    info = dict(line.split("=", 1) for line in probe.splitlines() if "=" in line)
    rate, channels = int(info["sample_rate"]), int(info["channels"])
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0", "-f", "f32le", "-c:a", "pcm_f32le",
                          "-"], capture_output=True, check=True, timeout=120).stdout
    samples = array.array("f", raw)
    if channels == 2:
        return rate, samples
    frames = len(samples) // channels
    out = array.array("f", bytes(8 * frames))
    if channels == 1:
        out[0::2] = samples
        out[1::2] = samples
        return rate, out
    if channels == 6:
        # FL FR FC LFE BL BR, each column over 1 + 2 * 0.7071.
        h, s = 0.70710678, 1 + 2 * 0.70710678
        for f in range(frames):
            fl, fr, fc, _lfe, bl, br = samples[f * 6:f * 6 + 6]
            out[2 * f] = (fl + h * fc + h * bl) / s
            out[2 * f + 1] = (fr + h * fc + h * br) / s
        return rate, out
    raise ValueError("no reference downmix for %d channels" % channels)


def read_wav(path):
    """velquora-render's output: (rate, interleaved stereo floats)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE"
    rate = int.from_bytes(data[24:28], "little")
    at = 12
    while at + 8 <= len(data):
        size = int.from_bytes(data[at + 4:at + 8], "little")
        if data[at:at + 4] == b"data":
            return rate, array.array("f", data[at + 8:at + 8 + size])
        at += 8 + size + (size & 1)
    raise ValueError("no data chunk")


def rms(values):
    return math.sqrt(sum(v * v for v in values) / max(1, len(values)))


def best_lag(got, want):
    """The offset (frames) of `got` against `want` where they agree best,
    from the left channel's first second."""
    n = min(8192, len(want) // 2 - MAX_LAG)
    best = (float("inf"), 0)
    for lag in range(-MAX_LAG, MAX_LAG + 1, 1):
        start = 2 * max(0, lag)
        w0 = max(0, -lag)
        if start + 2 * n > len(got) or 2 * (w0 + n) > len(want):
            continue
        # Every 8th frame: enough for tones, and quick.
        err = sum((got[start + 16 * k] - want[2 * (w0 + 8 * k)]) ** 2 for k in range(n // 8))
        if err < best[0]:
            best = (err, lag)
    return best[1]


# Lossless files moved about as a pause and resume do, each seek checked
# frame-exact against the whole decode (tests/windows/mf_seek_probe.cpp).
SEEK_FIXTURES = ["stereo16.wav", "stereo16.flac", "surround.flac", "alac.m4a"]
SEEK_CORPUS = ["sinewave.flac", "empty_alac.m4a"]


class WineRun:
    """A Wine prefix in `root` with velquora-render.exe to run: by default
    the program alone, copied without the FFmpeg decoder module beside it;
    `render` another one; `env` more of Wine's environment."""

    def __init__(self, build_dir, root, render=None, env=None):
        if render is None:
            bare = os.path.join(root, "bare")
            os.makedirs(bare, exist_ok=True)
            render = os.path.join(bare, "velquora-render.exe")
            shutil.copy(os.path.join(build_dir, "platform", "audio", "velquora-render.exe"), render)
        self.render = render
        self.tests = os.path.join(build_dir, "tests", "windows")
        self.env = dict(os.environ)
        self.env.pop("DISPLAY", None)
        self.env.update({"WINEPREFIX": os.path.join(root, "wine"), "WINEDEBUG": "-all", "WINEARCH": "win64",
                         "WINEDLLOVERRIDES": "mscoree,mshtml="})
        self.env.update(env or {})
        self.log = open(os.path.join(root, "wine.log"), "ab")
        started = time.monotonic()
        subprocess.run([WINE, "wineboot", "-i"], env=self.env, stdin=subprocess.DEVNULL, stdout=self.log,
                       stderr=self.log, timeout=600, check=True)
        # The server stays up between the runs.
        subprocess.run([WINESERVER, "-p"], env=self.env, stdout=self.log, stderr=self.log, timeout=60)
        # So does one Windows process, and with it Wine's desktop process, as
        # the end-to-end suite's driver keeps it (tests/e2e/wine.py): once no
        # Windows process has run for a few seconds, the desktop process ends
        # and every render after it takes about 3 s longer. cmd.exe waits on
        # its input until close().
        self.keeper = subprocess.Popen([WINE, "cmd.exe"], env=self.env, stdin=subprocess.PIPE,
                                       stdout=self.log, stderr=self.log)
        print("wine prefix ready in %.1f s" % (time.monotonic() - started))

    def run(self, path, out, timeout=120):
        """(status, stdout + stderr, seconds)."""
        started = time.monotonic()
        r = subprocess.run([WINE, self.render, windows_path(path), windows_path(out)], env=self.env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        said = (r.stdout + r.stderr).decode("utf-8", "replace").replace("\r", "").strip()
        return r.returncode, said, time.monotonic() - started

    def seek_probe(self, path):
        """(status, output) of velquora_mf_seek_probe.exe on `path`."""
        probe = os.path.join(self.tests, "velquora_mf_seek_probe.exe")
        r = subprocess.run([WINE, probe, windows_path(path)], env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=self.log, timeout=120)
        return r.returncode, r.stdout.decode("utf-8", "replace").replace("\r", "").strip()

    def close(self):
        self.keeper.stdin.close()
        subprocess.run([WINESERVER, "-k"], env=self.env, stdout=self.log, stderr=self.log, timeout=60)
        try:
            self.keeper.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.keeper.kill()
            self.keeper.wait()
        self.log.close()


def compare(wine, path, lossless, out_dir, slack=0):
    name = os.path.basename(path)
    out = os.path.join(out_dir, name + ".render.wav")
    status, said, seconds = wine.run(path, out)
    if not check(status == 0, "%s: velquora-render.exe ended with %d: %s" % (name, status, said)):
        return
    rate, got = read_wav(out)
    want_rate, want = reference(path)
    check(rate == want_rate, "%s: rendered at %d Hz, the file is %d Hz" % (name, rate, want_rate))
    frames, want_frames = len(got) // 2, len(want) // 2
    if lossless:
        n = min(len(got), len(want))
        worst = max((abs(a - b) for a, b in zip(got[:n], want[:n])), default=0.0)
        print("  %-22s %6.2f s  %8d frames (FFmpeg %8d)  max difference %.2g" % (name, seconds, frames, want_frames,
                                                                              worst))
        check(want_frames - slack <= frames <= want_frames,
              "%s: %d frames rendered, FFmpeg decodes %d" % (name, frames, want_frames))
        check(worst <= EXACT, "%s: differs from FFmpeg's decode by up to %g" % (name, worst))
        return
    if rms(want) < 1e-4:
        # Silence: nothing to align; it must stay silent.
        print("  %-22s %6.2f s  %8d frames (FFmpeg %8d)  silent, RMS %.2g" % (name, seconds, frames, want_frames,
                                                                           rms(got)))
        check(rms(got) <= 1e-3, "%s: a silent file rendered with RMS %.4f" % (name, rms(got)))
        check(abs(frames - want_frames) <= MAX_LAG, "%s: %d frames rendered, FFmpeg decodes %d" % (name, frames,
                                                                                                  want_frames))
        return
    lag = best_lag(got, want)
    g0, w0 = 2 * max(0, lag), 2 * max(0, -lag)
    n = min(len(got) - g0, len(want) - w0)
    diff = rms([a - b for a, b in zip(got[g0:g0 + n], want[w0:w0 + n])])
    level = rms(want[w0:w0 + n])
    relative = diff / level if level > 0 else diff
    print("  %-22s %6.2f s  %8d frames (FFmpeg %8d)  lag %d frames, RMS difference %.4f of the signal's %.4f (%.4f)"
          % (name, seconds, frames, want_frames, lag, diff, level, relative))
    check(abs(lag) < MAX_LAG, "%s: no alignment with FFmpeg's decode found" % name)
    check(abs(frames - want_frames) <= MAX_LAG, "%s: %d frames rendered, FFmpeg decodes %d" % (name, frames,
                                                                                              want_frames))
    check(relative <= LOSSY_RELATIVE_RMS, "%s: RMS difference %.4f of the signal" % (name, relative))


def refuse(wine, path, expect, out_dir):
    """`expect`: "hresult" (refused, an HRESULT in the reason), "clean"
    (refused or rendered), "stuck" (refused because the reader did not
    answer)."""
    name = os.path.basename(path)
    out = os.path.join(out_dir, name + ".render.wav")
    try:
        status, said, seconds = wine.run(path, out, timeout=90)
    except subprocess.TimeoutExpired:
        check(False, "%s: velquora-render.exe did not end within 90 s" % name)
        return
    print("  %-22s %6.2f s  status %d: %s" % (name, seconds, status, said.splitlines()[-1] if said else ""))
    if expect == "stuck":
        check("did not answer in time" in said, "%s: not refused for want of an answer: %s" % (name, said))
        return
    check(status in (0, 1), "%s: ended with status %d (a crash?)" % (name, status))
    if expect == "hresult":
        check(status == 1 and "0x" in said, "%s: not refused with an HRESULT: %s" % (name, said))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build_dir")
    ap.add_argument("--corpus", help="the corpus folder (holds taglib-test-data/); skipped when absent")
    ap.add_argument("--keep", help="keep the fixtures and renders here")
    args = ap.parse_args()
    missing = [p for p in GSTREAMER_PACKAGES
               if subprocess.run(["dpkg-query", "-W", "-f=${Status}", p], capture_output=True,
                                 text=True).stdout != "install ok installed"]
    if not os.access(WINE, os.X_OK):
        missing.append("wine64")
    for tool, package in (("ffmpeg", "ffmpeg"), ("ffprobe", "ffmpeg")):
        if shutil.which(tool) is None:
            missing.append(package)
    if missing:
        print("needs these Debian packages: %s" % " ".join(sorted(set(missing))))
        return 1
    render = os.path.join(args.build_dir, "platform", "audio", "velquora-render.exe")
    if not os.path.isfile(render):
        print("no velquora-render.exe in %s" % args.build_dir)
        return 1
    root = args.keep or tempfile.mkdtemp(prefix="velquora-mf-")
    os.makedirs(root, exist_ok=True)
    files = os.path.join(root, "files")
    os.makedirs(files, exist_ok=True)
    made, damaged = make_fixtures(files)
    corpus = os.path.join(args.corpus, "taglib-test-data") if args.corpus else None
    if corpus and not os.path.isdir(corpus):
        print("no corpus at %s: its files are skipped" % corpus)
        corpus = None
    wine = WineRun(args.build_dir, root)
    try:
        print("fixtures:")
        for path, lossless in made:
            compare(wine, path, lossless, root)
        if corpus:
            print("corpus:")
            for name, lossless, slack in CORPUS:
                compare(wine, os.path.join(corpus, name), lossless, root, slack)
        print("seeking:")
        seekable = [os.path.join(files, name) for name in SEEK_FIXTURES]
        if corpus:
            seekable += [os.path.join(corpus, name) for name in SEEK_CORPUS]
        for path in seekable:
            status, said = wine.seek_probe(path)
            for line in said.splitlines():
                print("  %s: %s" % (os.path.basename(path), line))
            check(status == 0, "%s: a seek was not frame-exact (status %d)" % (os.path.basename(path), status))
        print("damaged:")
        for path, expect in damaged:
            refuse(wine, path, expect, root)
        if corpus:
            for name, expect in DAMAGED_CORPUS:
                refuse(wine, os.path.join(corpus, name), expect, root)
    finally:
        wine.close()
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)
    print("Media Foundation under Wine: %s" % ("passed" if not faults else "%d faults" % len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
