#!/usr/bin/python3
"""A damaged FFmpeg decoder module or FFmpeg DLL beside the Windows program is
refused before it is mapped: velquora-render.exe under wine64, from a folder
of its own holding the program, the module and FFmpeg's DLLs with one of them
damaged as an interrupted update or a bad sector leaves it (cut to half, its
second half zeroed, a 64-byte stub, a byte flipped in the middle).

    damaged_module.py BUILD_DIR [--keep DIR]

BUILD_DIR is the 64-bit Windows build (tests/windows/check.sh wine-build).
For each damage: a file of FFmpeg's family is refused with a reason that
names the damaged DLL (status 1, never a crash), and an MP3 (libmpg123,
inside the program) still renders. Wine is kept from the host's codecs, as
in ffmpeg_render.py, so that Media Foundation cannot stand in.
"""
import argparse
import glob
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ffmpeg_render  # noqa: E402  (NO_CODECS)
import mf_render  # noqa: E402  (the Wine rig, its check and faults)

check = mf_render.check
faults = mf_render.faults


def damaged(data):
    """(damage, bytes) as the loader must refuse them."""
    half = len(data) // 2
    flipped = bytearray(data)
    flipped[half] ^= 0x10
    return [("cut to half", data[:half]), ("second half zeroed", data[:half] + bytes(len(data) - half)),
            ("a 64-byte stub", data[:64]), ("a byte flipped in the middle", bytes(flipped))]


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build_dir")
    ap.add_argument("--keep", help="keep the folders and renders here")
    args = ap.parse_args()
    if not os.access(mf_render.WINE, os.X_OK) or shutil.which("ffmpeg") is None:
        print("needs these Debian packages: wine64 ffmpeg")
        return 1
    shipped = os.path.join(args.build_dir, "platform", "audio")
    dlls = sorted(glob.glob(os.path.join(shipped, "*.dll")))
    module = os.path.join(shipped, "velquora-decode-ffmpeg.dll")
    avcodec = [d for d in dlls if os.path.basename(d).startswith("avcodec-")]
    if module not in dlls or not avcodec:
        print("missing: the module or FFmpeg's avcodec DLL in %s" % shipped)
        return 1
    root = args.keep or tempfile.mkdtemp(prefix="velquora-damaged-")
    os.makedirs(root, exist_ok=True)
    wavpack, mp3 = os.path.join(root, "tone.wv"), os.path.join(root, "tone.mp3")
    mf_render.ffmpeg(*mf_render.tones(2, 44100, 1.0), "-c:a", "wavpack", wavpack)
    mf_render.ffmpeg(*mf_render.tones(2, 44100, 1.0), "-c:a", "libmp3lame", "-b:a", "192k", mp3)
    wine = mf_render.WineRun(args.build_dir, root, render=os.path.join(shipped, "velquora-render.exe"),
                             env=ffmpeg_render.NO_CODECS)
    try:
        status, said, _ = wine.run(wavpack, os.path.join(root, "whole.wav"))
        check(status == 0, "the whole install does not play WavPack: %s" % said)
        for victim in (module, avcodec[0]):
            with open(victim, "rb") as f:
                data = f.read()
            for damage, data in damaged(data):
                name = "%s, %s" % (os.path.basename(victim), damage)
                folder = os.path.join(root, name.replace(" ", "-").replace(",", ""))
                os.makedirs(folder, exist_ok=True)
                for dll in dlls + [os.path.join(shipped, "velquora-render.exe")]:
                    shutil.copy(dll, folder)
                with open(os.path.join(folder, os.path.basename(victim)), "wb") as f:
                    f.write(data)
                wine.render = os.path.join(folder, "velquora-render.exe")
                status, said, _ = wine.run(wavpack, os.path.join(folder, "out.wav"), timeout=90)
                last = said.splitlines()[-1] if said else ""
                print("  %-52s %s" % (name, last))
                if check(status in (0, 1), "%s: status %d (a crash?): %s" % (name, status, said)):
                    check(status == 1 and "damaged" in last and os.path.basename(victim) in last,
                          "%s: not refused with the reason: %s" % (name, last))
                status, said, _ = wine.run(mp3, os.path.join(folder, "mp3.wav"), timeout=90)
                check(status == 0, "%s: the MP3 did not render: %s" % (name, said))
    finally:
        wine.close()
        if not args.keep:
            shutil.rmtree(root, ignore_errors=True)
    print("damaged modules under Wine: %s" % ("refused" if not faults else "%d faults" % len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
