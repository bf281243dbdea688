"""Files the suite plays, made fresh for every run."""

import os
import random
import struct
import subprocess

# The MP3: a 440 Hz tone for its first seconds, then 660 Hz to the end, so
# that what is heard tells where in the file playback stands.
TONE_FIRST_HZ = 440.0
TONE_LATER_HZ = 660.0
TONE_SWITCH_S = 4.0
TONE_LENGTH_S = 30.0
TONE_AMPLITUDE = 0.5           # both channels; a sine's RMS is amplitude/sqrt(2)

# The MIDI file: A4 (440 Hz) held on a flute, whose sound is close to a sine.
MIDI_NOTE = 69
MIDI_PROGRAM = 73              # General MIDI flute, counted from 0
MIDI_HOLD_S = 8.0


def make_tone_mp3(folder, name):
    first = os.path.join(folder, "first.wav")
    later = os.path.join(folder, "later.wav")
    both = os.path.join(folder, "tone.wav")
    for path, freq, length in ((first, TONE_FIRST_HZ, TONE_SWITCH_S),
                               (later, TONE_LATER_HZ, TONE_LENGTH_S - TONE_SWITCH_S)):
        subprocess.run(["sox", "-q", "-n", "-r", "44100", "-c", "2", "-b", "16", path,
                        "synth", str(length), "sine", str(freq), "vol", str(TONE_AMPLITUDE)], check=True)
    subprocess.run(["sox", "-q", first, later, both], check=True)
    out = os.path.join(folder, name)
    subprocess.run(["lame", "--quiet", "-b", "192", "-q", "2", both, out], check=True)
    for path in (first, later, both):
        os.remove(path)
    return out


def _vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def make_midi(folder, name):
    """A format-0 Standard MIDI file: one long note, then the end of the track."""
    division = 480                       # ticks per quarter note; 120 bpm by default
    hold_ticks = int(MIDI_HOLD_S * 2 * division)
    track = b"".join([
        _vlq(0), bytes([0xFF, 0x51, 0x03]) + (500000).to_bytes(3, "big"),   # 120 bpm
        _vlq(0), bytes([0xC0, MIDI_PROGRAM]),
        _vlq(0), bytes([0xB0, 7, 127]),                                      # channel volume
        _vlq(0), bytes([0x90, MIDI_NOTE, 110]),
        _vlq(hold_ticks), bytes([0x80, MIDI_NOTE, 0]),
        _vlq(division), bytes([0xFF, 0x2F, 0x00]),
    ])
    data = b"MThd" + struct.pack(">IHHH", 6, 0, 1, division) + b"MTrk" + struct.pack(">I", len(track)) + track
    out = os.path.join(folder, name)
    with open(out, "wb") as f:
        f.write(data)
    return out


def make_noise_file(folder, name, size=64 * 1024):
    """Random bytes under an MP3 name. The bytes are seeded and hold no 0xFF,
    so no stretch of them can pass for an MPEG frame header: the file is not
    playable by any reading, and the run is the same every time."""
    rng = random.Random(20261213)
    data = bytes(rng.randrange(0, 255) for _ in range(size))
    out = os.path.join(folder, name)
    with open(out, "wb") as f:
        f.write(data)
    return out


def make_fake_browser(folder, log):
    """An xdg-open (also usable as $BROWSER) that only writes down its argument."""
    path = os.path.join(folder, "xdg-open")
    with open(path, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$*\" >> '%s'\n" % log.replace("'", "'\\''"))
    os.chmod(path, 0o755)
    return path
