"""The files the whole-program benchmarks play, made fresh in OUT (once).

  song.mp3       60 s, CBR 192 kbps, stereo 44.1 kHz (sox + lame): pink noise
                 and a wobbling tone, never silent, so a gap in the recording
                 is an underrun.
  song.mid       60 s, format 1, nine channels (drums on 10) with an organ
                 pedal held from the first tick to the last, never silent.
  long-vbr.mp3   2 hours of VBR MP3 without a Xing/Info frame (lame -t), so the
                 length can only come from a scan of the whole file.
"""

import os
import struct
import subprocess
import sys


def run(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)


def make_mp3(out):
    path = os.path.join(out, "song.mp3")
    if os.path.exists(path):
        return path
    noise, tone, wav = (os.path.join(out, n) for n in ("noise.wav", "tone.wav", "song.wav"))
    run("sox", "-n", "-r", "44100", "-b", "16", "-c", "2", noise, "synth", "60", "pinknoise", "vol", "0.25")
    run("sox", "-n", "-r", "44100", "-b", "16", "-c", "2", tone, "synth", "60", "sine", "300-900",
        "tremolo", "2", "40", "vol", "0.3")
    run("sox", "-m", noise, tone, wav)
    run("lame", "--quiet", "-b", "192", "--cbr", wav, path + ".tmp")
    os.rename(path + ".tmp", path)
    for f in (noise, tone, wav):
        os.remove(f)
    return path


def make_long_vbr(out, hours=2, piece_minutes=5):
    path = os.path.join(out, "long-vbr.mp3")
    if os.path.exists(path):
        return path
    wav, piece = os.path.join(out, "piece.wav"), os.path.join(out, "piece.mp3")
    seconds = str(piece_minutes * 60)
    run("sox", "-n", "-r", "44100", "-b", "16", "-c", "2", wav, "synth", seconds, "pinknoise",
        "synth", seconds, "sine", "amod", "0.05", "vol", "0.4")
    # -t: no Xing/Info frame; VBR quality 2.
    run("lame", "--quiet", "-V", "2", "-t", wav, piece)
    with open(piece, "rb") as f:
        data = f.read()
    if b"Xing" in data[:8192] or b"Info" in data[:8192]:
        sys.exit("lame wrote a Xing/Info frame despite -t")
    with open(path + ".tmp", "wb") as f:
        for _ in range(hours * 60 // piece_minutes):
            f.write(data)
    os.rename(path + ".tmp", path)
    os.remove(wav)
    os.remove(piece)
    return path


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def track(events):
    """events: (tick, bytes) in any order -> an MTrk chunk."""
    body = b""
    now = 0
    for tick, data in sorted(events, key=lambda e: (e[0], e[1][0] & 0xF0 != 0x80)):
        body += vlq(tick - now) + data
        now = tick
    body += b"\x00\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + body


def make_midi(out, seconds=60):
    path = os.path.join(out, "song.mid")
    if os.path.exists(path):
        return path
    ppq = 480
    beats = seconds * 2  # 120 bpm
    end = beats * ppq
    tracks = [track([(0, b"\xff\x51\x03\x07\xa1\x20"), (0, b"\xff\x58\x04\x04\x02\x18\x08")])]

    def notes(ch, program, pattern, step, length, vel):
        ev = [(0, bytes([0xC0 | ch, program]))]
        t, i = 0, 0
        while t + length <= end:
            for n in pattern[i % len(pattern)]:
                ev.append((t, bytes([0x90 | ch, n, vel])))
                ev.append((t + length, bytes([0x80 | ch, n, 0])))
            t += step
            i += 1
        return track(ev)

    chords = [(60, 64, 67), (57, 60, 64), (53, 57, 60), (55, 59, 62)]
    arps = [(c[i % 3] + 12,) for c in chords for i in range(8)]
    tracks.append(notes(0, 0, arps, ppq // 2, ppq // 2 - 10, 90))                     # piano
    tracks.append(notes(1, 48, chords, 4 * ppq, 4 * ppq - 20, 70))                   # strings
    tracks.append(notes(2, 33, [(36,), (36,), (33,), (29,), (31,)], ppq, ppq - 40, 100))  # bass
    tracks.append(notes(3, 19, [(48,)], end, end, 60))                               # organ pedal, all along
    tracks.append(notes(4, 73, [(72,), (74,), (76,), (79,), (76,), (74,)], ppq, ppq - 60, 85))  # flute
    tracks.append(notes(5, 61, [(60, 67), (), (62, 69), ()], 2 * ppq, ppq // 2, 80))  # brass
    tracks.append(notes(6, 25, [(52, 55, 59, 64)], ppq, ppq // 3, 75))              # guitar
    tracks.append(notes(7, 52, chords, 8 * ppq, 8 * ppq - 20, 55))                   # choir
    tracks.append(notes(9, 0, [(36, 42), (42,), (38, 42), (42,)], ppq // 2, ppq // 4, 100))  # drums
    data = b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), ppq) + b"".join(tracks)
    with open(path, "wb") as f:
        f.write(data)
    return path


def make_all(out):
    os.makedirs(out, exist_ok=True)
    return {"mp3": make_mp3(out), "midi": make_midi(out), "long": make_long_vbr(out)}


if __name__ == "__main__":
    print(make_all(sys.argv[1]))
