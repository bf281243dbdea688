"""Files the suite plays, made fresh for every run; and the longer ones the
whole-program benchmarks play (bench_set), made once in their folder.
"""

import os
import random
import struct
import subprocess
import sys

# The MP3: a 440 Hz tone for its first seconds, then 660 Hz to the end, so
# that what is heard tells where in the file playback stands. The change
# comes late enough for a loaded machine to finish editing the playlist
# before it (driving four clicks took up to 3.8 s with the machine busy).
TONE_FIRST_HZ = 440.0
TONE_LATER_HZ = 660.0
TONE_SWITCH_S = 8.0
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


# The files the other decoders read: each one steady tone, from one sine
# made by sox, at a pitch of its own so that playing the wrong file is heard,
# and short enough to be listened to from its start to its end.
FORMAT_TONE_S = 6.0
FORMAT_TONES = {            # kind -> (tone in Hz, sample rate, the file's name)
    "flac": (500.0, 44100, "无损 500 赫兹.flac"),
    "ogg_vorbis": (600.0, 48000, "奥格 600 赫兹.ogg"),
    "m4a_aac": (750.0, 44100, "高级 750 赫兹.m4a"),
}


def make_format_tone(folder, kind):
    """A FORMAT_TONE_S tone in the format `kind` of FORMAT_TONES, encoded by the
    Debian encoders (flac, oggenc, ffmpeg's own AAC encoder), both channels at
    TONE_AMPLITUDE."""
    freq, rate, name = FORMAT_TONES[kind]
    wav = os.path.join(folder, "%s-source.wav" % kind)
    out = os.path.join(folder, name)
    subprocess.run(["sox", "-q", "-n", "-r", str(rate), "-c", "2", "-b", "16", wav,
                    "synth", str(FORMAT_TONE_S), "sine", str(freq), "vol", str(TONE_AMPLITUDE)], check=True)
    encode = {
        "flac": ["flac", "--silent", "--force", "-o", out, wav],
        "ogg_vorbis": ["oggenc", "--quiet", "-q", "5", "-o", out, wav],
        "m4a_aac": ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "160k",
                "-f", "ipod", out],
    }[kind]
    subprocess.run(encode, check=True, stdout=subprocess.DEVNULL)
    os.remove(wav)
    return out


def vlq(n):
    """A MIDI variable-length quantity."""
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


_vlq = vlq


def midi_track(events, end=None):
    """events: (tick, bytes) in any order -> an MTrk chunk, its end at tick
    `end` (default: the last event's). At one tick, note-offs come first and
    the rest keep their given order."""
    body = b""
    now = 0
    for tick, data in sorted(events, key=lambda e: (e[0], e[1][0] & 0xF0 != 0x80)):
        body += vlq(tick - now) + data
        now = tick
    body += vlq(max(0, (now if end is None else end) - now)) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + body


def midi_file(tracks, division, fmt=None):
    """A Standard MIDI file of MTrk chunks (format 0 for one track, else 1)."""
    fmt = (0 if len(tracks) == 1 else 1) if fmt is None else fmt
    return b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), division) + b"".join(tracks)


def make_midi(folder, name):
    """A format-0 Standard MIDI file: one long note, then the end of the track."""
    division = 480                       # ticks per quarter note; 120 bpm by default
    hold_ticks = int(MIDI_HOLD_S * 2 * division)
    data = midi_file([midi_track([
        (0, bytes([0xFF, 0x51, 0x03]) + (500000).to_bytes(3, "big")),   # 120 bpm
        (0, bytes([0xC0, MIDI_PROGRAM])),
        (0, bytes([0xB0, 7, 127])),                                      # channel volume
        (0, bytes([0x90, MIDI_NOTE, 110])),
        (hold_ticks, bytes([0x80, MIDI_NOTE, 0])),
    ], end=hold_ticks + division)], division)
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
    """An xdg-open (also usable as $BROWSER) that only writes down its argument
    in LOG, and the names of the variables of the environment it was started
    with in LOG.env, a line "--" after each start's (read from /proc: the
    shell itself drops names it cannot hold, PULSE_PROP_media.role among
    them)."""
    path = os.path.join(folder, "xdg-open")
    quoted = log.replace("'", "'\\''")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n"
                "tr '\\0' '\\n' < /proc/$$/environ | sed -n 's/^\\([^=]*\\)=.*/\\1/p' >> '%s.env'\n"
                "echo -- >> '%s.env'\n"
                "printf '%%s\\n' \"$*\" >> '%s'\n" % (quoted, quoted, quoted))
    os.chmod(path, 0o755)
    return path


# -- the benchmarks' files -------------------------------------------------------

def _run(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)


def encode_mp3(wav, path):
    """The benchmarks' MP3 of a WAV: CBR 192 kbps (lame)."""
    _run("lame", "--quiet", "-b", "192", "--cbr", wav, path + ".tmp")
    os.rename(path + ".tmp", path)


def make_song_mp3(folder, seconds=60, name="song.mp3"):
    """song.mp3: 60 s, CBR 192 kbps, stereo 44.1 kHz: pink noise and a
    wobbling tone, never silent, so a gap in the recording is an underrun."""
    path = os.path.join(folder, name)
    if os.path.exists(path):
        return path
    noise, tone, wav = (os.path.join(folder, n) for n in ("noise.wav", "tone.wav", "song.wav"))
    _run("sox", "-n", "-r", "44100", "-b", "16", "-c", "2", noise, "synth", str(seconds), "pinknoise", "vol", "0.25")
    _run("sox", "-n", "-r", "44100", "-b", "16", "-c", "2", tone, "synth", str(seconds), "sine", "300-900",
         "tremolo", "2", "40", "vol", "0.3")
    _run("sox", "-m", noise, tone, wav)
    encode_mp3(wav, path)
    for f in (noise, tone, wav):
        os.remove(f)
    return path


def make_long_vbr_mp3(folder, hours=2, piece_minutes=5):
    """long-vbr.mp3: hours of VBR MP3 without a Xing/Info frame (lame -t), so
    its length can only come from a scan of the whole file."""
    path = os.path.join(folder, "long-vbr.mp3")
    if os.path.exists(path):
        return path
    wav, piece = os.path.join(folder, "piece.wav"), os.path.join(folder, "piece.mp3")
    seconds = str(piece_minutes * 60)
    _run("sox", "-n", "-r", "44100", "-b", "16", "-c", "2", wav, "synth", seconds, "pinknoise",
         "synth", seconds, "sine", "amod", "0.05", "vol", "0.4")
    # -t: no Xing/Info frame; VBR quality 2.
    _run("lame", "--quiet", "-V", "2", "-t", wav, piece)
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


def make_song_midi(folder, seconds=60, name="song.mid"):
    """song.mid: format 1, nine channels (drums on 10) with an organ pedal
    held from the first tick to the last, never silent."""
    path = os.path.join(folder, name)
    if os.path.exists(path):
        return path
    ppq = 480
    beats = seconds * 2  # 120 bpm
    end = beats * ppq
    tracks = [midi_track([(0, b"\xff\x51\x03\x07\xa1\x20"), (0, b"\xff\x58\x04\x04\x02\x18\x08")])]

    def notes(ch, program, pattern, step, length, vel):
        ev = [(0, bytes([0xC0 | ch, program]))]
        t, i = 0, 0
        while t + length <= end:
            for n in pattern[i % len(pattern)]:
                ev.append((t, bytes([0x90 | ch, n, vel])))
                ev.append((t + length, bytes([0x80 | ch, n, 0])))
            t += step
            i += 1
        return midi_track(ev)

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
    with open(path, "wb") as f:
        f.write(midi_file(tracks, ppq))
    return path


# The song in the other formats, as their usual encoders make them: the
# command after the source WAV (first argument) and the output (last).
SONG_FORMATS = {
    "wav": None,                                                    # the source itself, 16-bit PCM
    "flac": ["flac", "--silent", "--force", "-o"],
    "ogg": ["oggenc", "--quiet", "-q", "5", "-o"],
    "opus": ["opusenc", "--quiet", "--bitrate", "128"],
    "m4a": ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-c:a", "aac", "-b:a", "192k", "-f", "ipod"],
    "wma": ["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-c:a", "wmav2", "-b:a", "192k", "-f", "asf"],
}


def make_song_formats(folder, seconds=60):
    """song.wav, song.flac, song.ogg, song.opus, song.m4a and song.wma: the
    music of make_song_mp3 in each format, each made only when missing.
    Returns {kind: path}."""
    os.makedirs(folder, exist_ok=True)
    wav = os.path.join(folder, "song.wav")
    if not os.path.exists(wav):
        noise, tone = os.path.join(folder, "noise.wav"), os.path.join(folder, "tone.wav")
        _run("sox", "-n", "-r", "44100", "-b", "16", "-c", "2", noise, "synth", str(seconds), "pinknoise",
             "vol", "0.25")
        _run("sox", "-n", "-r", "44100", "-b", "16", "-c", "2", tone, "synth", str(seconds), "sine", "300-900",
             "tremolo", "2", "40", "vol", "0.3")
        _run("sox", "-m", noise, tone, wav + ".tmp.wav")
        os.rename(wav + ".tmp.wav", wav)
        for f in (noise, tone):
            os.remove(f)
    out = {}
    for kind, encoder in SONG_FORMATS.items():
        path = os.path.join(folder, "song." + kind)
        if encoder is not None and not os.path.exists(path):
            tmp = path + ".tmp." + kind
            if encoder[0] == "ffmpeg":
                _run(*encoder[:4], "-i", wav, *encoder[4:], tmp)
            elif encoder[0] == "opusenc":
                _run(*encoder, wav, tmp)
            else:
                _run(*encoder, tmp, wav)
            os.rename(tmp, path)
        out[kind] = path
    return out


def bench_set(folder):
    """The benchmarks' files in `folder`, each made only when missing:
    {"mp3": song.mp3, "midi": song.mid, "long": long-vbr.mp3}, and the same
    songs lasting 70 s in `folder`/70s ("mp3_70", "midi_70") for a full
    minute's listening (a folder of their own: more names starting "song" in
    the first folder would change what the file dialog's completion shows)."""
    minute = os.path.join(folder, "70s")
    os.makedirs(minute, exist_ok=True)
    return {"mp3": make_song_mp3(folder), "midi": make_song_midi(folder), "long": make_long_vbr_mp3(folder),
            "mp3_70": make_song_mp3(minute, 70), "midi_70": make_song_midi(minute, 70)}
