#!/usr/bin/env python3
"""The suite's own listening, on made-up recordings: what it leaves out as the
output running dry must never include what the program itself does at a
click (fade out to silence, start from silence, a hard cut)."""

import math
import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import sound  # noqa: E402
from rig import RATE  # noqa: E402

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
            ("shorter than 5 ms", tone(50) + silence(4) + tone(50), []),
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


if __name__ == "__main__":
    unittest.main()
