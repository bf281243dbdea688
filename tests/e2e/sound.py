"""What the recording says: levels, pitch, onsets and clicks.

Samples are floats in -1..1, one list per channel, at the rig's rate.
"""

import math

from rig import RATE

SILENCE_DB = -60.0   # quieter than this over a few milliseconds is silence


def db(x):
    return 20.0 * math.log10(x) if x > 1e-9 else -180.0


def rms(samples):
    if not samples:
        return 0.0
    return math.sqrt(sum(s * s for s in samples) / len(samples))


def rms_db(samples):
    return db(rms(samples))


def goertzel_power(samples, freq):
    """Power of one frequency in the samples (normalised by length)."""
    if not samples:
        return 0.0
    w = 2.0 * math.pi * freq / RATE
    coeff = 2.0 * math.cos(w)
    s1 = s2 = 0.0
    for x in samples:
        s0 = x + coeff * s1 - s2
        s2, s1 = s1, s0
    power = s1 * s1 + s2 * s2 - coeff * s1 * s2
    return power / (len(samples) ** 2)


def dominant_frequency(samples, low, high, step=5.0):
    """The strongest frequency between low and high (Hz), by a Goertzel scan,
    refined to 0.5 Hz around the peak."""
    best_f, best_p = low, -1.0
    f = low
    while f <= high:
        p = goertzel_power(samples, f)
        if p > best_p:
            best_f, best_p = f, p
        f += step
    f = best_f - step
    while f <= best_f + step:
        p = goertzel_power(samples, f)
        if p > best_p:
            best_f, best_p = f, p
        f += 0.5
    return best_f


def zero_crossing_frequency(samples):
    """Frequency of a clean tone from its rising zero crossings."""
    crossings = [i for i in range(1, len(samples)) if samples[i - 1] < 0.0 <= samples[i]]
    if len(crossings) < 3:
        return 0.0
    periods = (crossings[-1] - crossings[0]) / (len(crossings) - 1)
    return RATE / periods


def window_levels(samples, window):
    """RMS level in dB of consecutive windows of `window` samples."""
    return [rms_db(samples[i:i + window]) for i in range(0, len(samples) - window + 1, window)]


def first_sound(samples, threshold_db=-40.0, window_ms=2.0):
    """Index of the first window louder than threshold_db, or None."""
    window = max(1, int(RATE * window_ms / 1000))
    for i in range(0, len(samples) - window + 1, window // 2 or 1):
        if rms_db(samples[i:i + window]) > threshold_db:
            return i
    return None


def last_sound(samples, threshold_db=SILENCE_DB, window_ms=2.0):
    """Index just past the last window louder than threshold_db, or 0 if all silent."""
    window = max(1, int(RATE * window_ms / 1000))
    for end in range(len(samples), window - 1, -(window // 2 or 1)):
        if rms_db(samples[end - window:end]) > threshold_db:
            return end
    return 0


def largest_step(samples):
    """The largest sample-to-sample change: a click shows as a step far larger
    than any the steady signal makes."""
    return max((abs(samples[i] - samples[i - 1]) for i in range(1, len(samples))), default=0.0)


def step_index(samples):
    """Where the largest sample-to-sample change happens."""
    best, at = -1.0, 0
    for i in range(1, len(samples)):
        d = abs(samples[i] - samples[i - 1])
        if d > best:
            best, at = d, i
    return at


def gap_spans(samples, min_ms=1.0, floor=1e-4):
    """(start, end) in samples of each run of digital silence that cuts into
    sound and cuts out again at the level around it: what the output running
    dry sounds like, at any volume. A pause, stop or end fades out first and
    in again after, so its silence begins and ends far below the sound around."""
    shortest = int(RATE * min_ms / 1000)
    edge, around = RATE // 1000, RATE // 100      # the millisecond at each end, the 10 ms beyond

    def peak(part):
        return max((abs(s) for s in part), default=0.0)

    spans = []
    i, n = 0, len(samples)
    while i < n:
        if samples[i] != 0.0:
            i += 1
            continue
        j = i
        while j < n and samples[j] == 0.0:
            j += 1
        if j - i >= shortest and i >= around and j + around <= n:
            before, after = peak(samples[i - around:i]), peak(samples[j:j + around])
            if before > floor and after > floor and peak(samples[i - edge:i]) >= before / 2 and \
                    peak(samples[j:j + edge]) >= after / 2:
                spans.append((i, j))
        i = j
    return spans


def merged_spans(*channels):
    """The gaps of all channels together, merged where they overlap."""
    spans = sorted(span for samples in channels for span in gap_spans(samples))
    merged = []
    for start, end in spans:
        if merged and start <= merged[-1][1]:
            merged[-1] = (merged[-1][0], max(merged[-1][1], end))
        else:
            merged.append((start, end))
    return merged


def touches(spans, start, end):
    """Whether samples start..end overlap any of spans."""
    return any(a < end and b > start for a, b in spans)


def pieces(n, spans):
    """(start, end) of the stretches of n samples between the gaps in spans."""
    out, at = [], 0
    for start, end in spans:
        if start > at:
            out.append((at, start))
        at = max(at, end)
    if n > at:
        out.append((at, n))
    return out


def largest_step_between(samples, spans):
    """largest_step over the stretches between gaps: the edges of a gap are
    steps of the output running dry, not of the signal."""
    return max((largest_step(samples[a:b]) for a, b in pieces(len(samples), spans)), default=0.0)
