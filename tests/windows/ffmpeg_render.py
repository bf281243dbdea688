#!/usr/bin/python3
"""The Windows engine's FFmpeg decoder module under wine64 with no system
codec: every file rendered by velquora-render.exe is compared with the Linux
engine's render of the same file.

    ffmpeg_render.py WINDOWS_BUILD_DIR LINUX_RENDER [--corpus DIR] [--keep DIR]

WINDOWS_BUILD_DIR is the 64-bit Windows build, whose velquora-render.exe has
the module and FFmpeg's DLLs beside it; LINUX_RENDER the Linux build's
velquora-render. Wine is kept from every codec of the host: its Media
Foundation decodes through the host's GStreamer plugins, and those are hidden
from it here, as a Windows PC without extra codecs would be.

Both programs are built from the same code over the same FFmpeg version, so
the renders must agree: lossless files to the bit, lossy ones to float
rounding (FFmpeg's float decoders built by two compilers). Where Linux reads
a file with libsndfile and Windows, which has no libsndfile, with FFmpeg,
lossless files still agree to the bit; lossy ones (Vorbis, Opus) agree as two
decoders of one stream do, and their lengths as their trimming rules allow
(LOSSY_ACROSS_DECODERS). A file is refused on both or played on both.
Damaged files are among the corpus's: refused or played, never a crash or a
hang.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mf_render  # noqa: E402  (the Wine rig and the WAV reader, shared)

# The same decoder on both: the largest sample difference (float rounding of
# FFmpeg's float decoders, two compilers).
SAME_DECODER = 1e-6
# libsndfile on Linux, FFmpeg on Windows, a lossy codec: the RMS difference
# relative to the signal's once aligned, and how far apart their lengths may
# be (Vorbis: the first block and the end granule are trimmed by each its own
# way).
LOSSY_ACROSS_DECODERS = 0.02
MAX_LENGTH_APART = 2048
LOSSY_CODECS = ("vorbis", "opus", "speex", "aac", "mp3", "wmav2", "ac3", "eac3", "mp2", "dts")
# Wine's environment: no GStreamer plugin, so no codec of the host's.
NO_CODECS = {"GST_PLUGIN_SYSTEM_PATH_1_0": "/nonexistent", "GST_PLUGIN_PATH_1_0": "/nonexistent"}

# Fixtures made here by Debian's ffmpeg: name, channels, rate, codec arguments.
FIXTURES = [
    ("stereo16.flac", 2, 44100, ["-c:a", "flac", "-sample_fmt", "s16"]),
    ("surround24.flac", 6, 96000, ["-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24"]),
    ("mono24.wav", 1, 48000, ["-c:a", "pcm_s24le"]),
    ("float.wav", 2, 44100, ["-c:a", "pcm_f32le"]),
    ("alac.m4a", 2, 44100, ["-c:a", "alac", "-sample_fmt", "s16p"]),
    ("stereo.wv", 2, 44100, ["-c:a", "wavpack"]),
    ("stereo.tta", 2, 44100, ["-c:a", "tta"]),
    ("aac.m4a", 2, 44100, ["-c:a", "aac", "-b:a", "160k"]),
    ("vorbis.ogg", 2, 44100, ["-c:a", "libvorbis", "-q:a", "5"]),
    ("opus.opus", 2, 48000, ["-c:a", "libopus", "-b:a", "128k"]),
    ("opus.mka", 2, 48000, ["-c:a", "libopus", "-b:a", "96k"]),
    ("wmav2.wma", 2, 44100, ["-c:a", "wmav2", "-b:a", "160k"]),
    ("ac3.ac3", 6, 48000, ["-c:a", "ac3", "-b:a", "384k"]),
    ("mp2.mka", 2, 48000, ["-c:a", "mp2", "-b:a", "192k"]),
]

check = mf_render.check
faults = mf_render.faults


def codec_of(path):
    r = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name",
                        "-of", "default=nw=1:nk=1", path], capture_output=True, text=True, timeout=60)
    return r.stdout.strip()


def linux_render(render, path, out):
    r = subprocess.run([render, path, out], capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
    return r.returncode, (r.stdout + r.stderr).decode("utf-8", "replace").strip()


def compare(wine, linux, path, out_dir):
    name = os.path.basename(path)
    win_out, lin_out = os.path.join(out_dir, name + ".win.wav"), os.path.join(out_dir, name + ".linux.wav")
    try:
        status, said, seconds = wine.run(path, win_out, timeout=90)
    except subprocess.TimeoutExpired:
        check(False, "%s: velquora-render.exe did not end within 90 s" % name)
        return
    lin_status, lin_said = linux_render(linux, path, lin_out)
    last = said.splitlines()[-1] if said else ""
    if not check(status in (0, 1), "%s: velquora-render.exe ended with status %d (a crash?)" % (name, status)):
        return
    if status != 0 or lin_status != 0:
        print("  %-40s refused: %s" % (name, last))
        check(status == lin_status, "%s: Windows %s, Linux %s (%s / %s)" % (
            name, "plays" if status == 0 else "refuses", "plays" if lin_status == 0 else "refuses", last,
            lin_said.splitlines()[-1] if lin_said else ""))
        return
    rate, got = mf_render.read_wav(win_out)
    lin_rate, want = mf_render.read_wav(lin_out)
    check(rate == lin_rate, "%s: rendered at %d Hz on Windows, %d Hz on Linux" % (name, rate, lin_rate))
    frames, lin_frames = len(got) // 2, len(want) // 2
    n = min(len(got), len(want))
    worst = max((abs(a - b) for a, b in zip(got[:n], want[:n])), default=0.0)
    if frames == lin_frames and worst <= SAME_DECODER:
        print("  %-40s %5.2f s  %8d frames  %s" % (name, seconds, frames,
                                                    "bit-exact" if worst == 0 else "max difference %.2g" % worst))
        return
    codec = codec_of(path)
    if codec not in LOSSY_CODECS:
        check(False, "%s (%s): %d frames, Linux %d; differs by up to %g" % (name, codec, frames, lin_frames, worst))
        return
    # Two decoders of one lossy stream (libsndfile's on Linux).
    lag = mf_render.best_lag(got, want) if len(want) // 2 > mf_render.MAX_LAG + 64 else 0
    g0, w0 = 2 * max(0, lag), 2 * max(0, -lag)
    m = min(len(got) - g0, len(want) - w0)
    diff = mf_render.rms([a - b for a, b in zip(got[g0:g0 + m], want[w0:w0 + m])])
    level = mf_render.rms(want[w0:w0 + m])
    relative = diff / level if level > 1e-4 else diff
    print("  %-40s %5.2f s  %8d frames (Linux %8d)  %s, lag %d, relative RMS difference %.4f" % (
        name, seconds, frames, lin_frames, codec, lag, relative))
    check(abs(frames - lin_frames) <= MAX_LENGTH_APART, "%s: %d frames, Linux %d" % (name, frames, lin_frames))
    check(relative <= LOSSY_ACROSS_DECODERS, "%s: RMS difference %.4f of the signal" % (name, relative))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build_dir")
    ap.add_argument("linux_render")
    ap.add_argument("--corpus", help="the corpus folder (holds taglib-test-data/); skipped when absent")
    ap.add_argument("--keep", help="keep the fixtures and renders here")
    args = ap.parse_args()
    missing = [] if os.access(mf_render.WINE, os.X_OK) else ["wine64"]
    if shutil.which("ffmpeg") is None or shutil.which("ffprobe") is None:
        missing.append("ffmpeg")
    if missing:
        print("needs these Debian packages: %s" % " ".join(missing))
        return 1
    render = os.path.join(args.build_dir, "platform", "audio", "velquora-render.exe")
    module = os.path.join(os.path.dirname(render), "velquora-decode-ffmpeg.dll")
    for path in (render, module, args.linux_render):
        if not os.path.isfile(path):
            print("missing: %s" % path)
            return 1
    root = args.keep or tempfile.mkdtemp(prefix="velquora-ffmpeg-")
    os.makedirs(root, exist_ok=True)
    files = os.path.join(root, "files")
    os.makedirs(files, exist_ok=True)
    made = []
    for name, channels, rate, codec in FIXTURES:
        path = os.path.join(files, name)
        mf_render.ffmpeg(*mf_render.tones(channels, rate), *codec, path)
        made.append(path)
    corpus = os.path.join(args.corpus, "taglib-test-data") if args.corpus else None
    if corpus and not os.path.isdir(corpus):
        print("no corpus at %s: its files are skipped" % corpus)
        corpus = None
    started = time.monotonic()
    wine = mf_render.WineRun(args.build_dir, root, render=render, env=NO_CODECS)
    try:
        print("fixtures:")
        for path in made:
            compare(wine, args.linux_render, path, root)
        if corpus:
            print("corpus:")
            for name in sorted(os.listdir(corpus)):
                compare(wine, args.linux_render, os.path.join(corpus, name), root)
    finally:
        wine.close()
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)
    print("FFmpeg decoder under Wine, no codecs: %s in %.0f s" % (
        "passed" if not faults else "%d faults" % len(faults), time.monotonic() - started))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
