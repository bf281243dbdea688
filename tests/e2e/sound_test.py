#!/usr/bin/env python3
"""The suite's own listening, on made-up recordings: what it leaves out as the
output running dry must never include what the program itself does at a
click (fade out to silence, start from silence, a hard cut); and the
recorder's clock, which turns a moment into a frame of the recording."""

import array
import math
import os
import sys
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import sound  # noqa: E402
from rig import RATE, Recorder  # noqa: E402

MS = RATE // 1000


def tone(ms, freq=440.0, amplitude=0.5, start=0):
    return [amplitude * math.sin(2 * math.pi * freq * (start + i) / RATE) for i in range(ms * MS)]


def fade(samples, out=True):
    n = len(samples)
    return [s * ((n - i) / n if out else i / n) for i, s in enumerate(samples)]


def silence(ms):
    return [0.0] * (ms * MS)


class GapSpans(unittest.TestCase):
    def test_what_counts_as_running_dry(self):
        cases = [
            # (name, recording, expected spans in ms)
            ("a dropout inside a tone", tone(100) + silence(12) + tone(100, start=100 * MS), [(100, 112)]),
            ("two dropouts", tone(50) + silence(6) + tone(50) + silence(20) + tone(50), [(50, 56), (106, 126)]),
            ("a dropout in a quiet tone", tone(50, amplitude=0.002) + silence(8) + tone(50, amplitude=0.002),
             [(50, 58)]),
            # A loaded machine's sound server runs dry for as little as 2 ms.
            ("a 2 ms dropout", tone(50) + silence(2) + tone(50), [(50, 52)]),
            ("shorter than 1 ms", tone(50) + [0.0] * (MS // 2) + tone(50), []),
            ("a pause: fade out, silence, fade in", tone(50) + fade(tone(10)) + silence(300) +
             fade(tone(10), out=False) + tone(50), []),
            ("a hard stop that stays silent", tone(50) + silence(300), []),
            ("a hard start from silence", silence(300) + tone(50), []),
        ]
        for name, samples, expected in cases:
            with self.subTest(name):
                spans = [(a // MS, b // MS) for a, b in sound.gap_spans(samples)]
                self.assertEqual(spans, expected)

    def test_channels_merge_and_pieces_lie_between(self):
        left = tone(50) + silence(10) + tone(50)
        right = tone(52, start=1) + silence(10) + tone(48, start=1)
        merged = sound.merged_spans(left, right)
        self.assertEqual([(a // MS, b // MS) for a, b in merged], [(50, 62)])
        self.assertEqual(sound.pieces(len(left), merged), [(0, 50 * MS), (62 * MS, 110 * MS)])
        self.assertEqual(sound.pieces(100, []), [(0, 100)])


class Steps(unittest.TestCase):
    def test_a_dropout_is_no_click_but_a_hard_start_is(self):
        steady = sound.largest_step(tone(50))
        dropout = tone(100) + silence(10) + tone(100, start=110 * MS)
        self.assertGreater(sound.largest_step(dropout), 4 * steady)
        self.assertLess(sound.largest_step_between(dropout, sound.gap_spans(dropout)), 1.01 * steady)
        # Resuming without a fade, heard from the silence before it.
        hard = silence(50) + tone(100, start=7)
        self.assertGreater(sound.largest_step_between(hard, sound.gap_spans(hard)), 4 * steady)
        # A pause cut off without a fade.
        cut = tone(100, start=3) + silence(100)
        self.assertGreater(sound.largest_step_between(cut, sound.gap_spans(cut)), 4 * steady)

    def test_pitch_of_the_gap_free_stretch(self):
        # A dropout shifts the tone's phase; the longest stretch between
        # dropouts still gives its pitch.
        samples = tone(60) + silence(7) + tone(200, start=3) + silence(9) + tone(30)
        a, b = max(sound.pieces(len(samples), sound.gap_spans(samples)), key=lambda p: p[1] - p[0])
        self.assertAlmostEqual(sound.dominant_frequency(samples[a:b], 200.0, 1000.0), 440.0, delta=1.0)


class RecorderClock(unittest.TestCase):
    """Reads of 1024 frames arrive as the sink plays them, each late by 0 to
    4 ms; the sink runs 20 ms a minute slow against our clock (more than a
    real one, so that one clock for the whole recording would be far off)."""

    CHUNK = 1024
    T0 = time.monotonic() - 1000.0      # every read in the past: nothing waits
    DRIFT = 1.0 + 0.020 / 60

    def when(self, frame):
        return self.T0 + frame / RATE * self.DRIFT

    def feed(self, recorder, first, last):
        """Frames first..last, each frame's value its number mod 30000 (both channels)."""
        for n in range(first, last, self.CHUNK):
            chunk = array.array("h", [(n + i) % 30000 for i in range(self.CHUNK) for _ in (0, 1)])
            if sys.byteorder != "little":
                chunk.byteswap()
            recorder._take(chunk.tobytes(), self.when(n + self.CHUNK) + 0.002 * ((n // self.CHUNK) % 3))

    def test_moments_map_to_frames_across_drift_and_trim(self):
        rec = Recorder()
        two_minutes = 120 * RATE // self.CHUNK * self.CHUNK
        self.feed(rec, 0, two_minutes)
        # Early and late moments alike land within a millisecond (the drift is 40 ms by the end).
        for frame in (RATE * 10, RATE * 60, two_minutes - RATE * 10):
            self.assertLess(abs(rec.frame_at(self.when(frame)) - frame), RATE // 1000, frame)
            self.assertLess(abs(rec.time_at(frame) - self.when(frame)), 0.001, frame)
        rec.trim()
        self.assertEqual(rec.frames(), two_minutes)
        self.feed(rec, two_minutes, two_minutes + 5 * RATE)
        frame = two_minutes + 2 * RATE
        t0, t1 = self.when(frame), self.when(frame + RATE // 100)
        f0, peaks = rec.peaks(t0, t1, timeout=0)
        self.assertLess(abs(f0 - frame), RATE // 1000)
        self.assertEqual(len(peaks), rec.frame_at(t1) - f0)
        # Each frame holds its own number: the indexing survives the trim.
        self.assertEqual(peaks, [(f0 + i) % 30000 for i in range(len(peaks))])


if __name__ == "__main__":
    unittest.main()
