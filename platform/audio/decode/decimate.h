// Decimation of interleaved stereo float frames by an integer factor M, for
// streams at rates above what the engine plays (DSD128 and up, which FFmpeg
// decodes at 705.6 kHz or more): one linear-phase FIR low-pass, computed only
// at the output's instants.
//
// Design: a Kaiser-windowed sinc (the textbook window method), its taps
// computed at construction for the factor given; no table.
//   - Bands, relative to the output rate Fout = Fin / M: passband up to
//     0.2 Fout (70.56 kHz at 352.8 kHz), stopband from 0.5 Fout (176.4 kHz),
//     cutoff in the middle. Nothing above the output's Nyquist frequency is
//     let through to fold back, so the ultrasonic noise of DSD's noise
//     shaping (rising steeply above 20 kHz) reaches neither the audible band
//     nor the band above it; what is between 70.56 and 176.4 kHz is
//     attenuated more and more but not folded.
//   - Attenuation aimed at A = 124 dB (Kaiser's estimates come out a dB or
//     so short of 120 with A = 120): beta = 0.1102 (A - 8.7) = 12.71; the
//     length from Kaiser's estimate (A - 7.95) / (2.285 x 2 pi x 0.3 / M),
//     rounded up to an odd number: 55 taps for M = 2, 109 for M = 4. The
//     taps are scaled to sum to 1 (unity gain at 0 Hz).
//   - Measured on the taps as built (their response over 4096 points of the
//     passband and 65536 of the stopband; tests/audio/decimate_test.cpp
//     checks it with sines through the filter): passband ripple within
//     +-0.00001 dB, stopband attenuation at least 123 dB, for every factor
//     from 2 to 16; -6 dB at 0.35 Fout (123.5 kHz at 352.8 kHz).
//   - Delay: (L - 1) / 2 input frames (27 for M = 2, 54 for M = 4), and
//     compensated: output frame j is the filtered input centred on input
//     frame j M, the input taken as silent before its first frame and after
//     its last. A stream of N input frames gives ceil(N / M) output frames,
//     the same length in time; a seek to output frame t feeds the input from
//     frame t M - delay (from 0 when that is before the start) after
//     reset(), and gives what the whole render has at t, sample for sample.
//   - On DSD made by a first-order sigma-delta modulator from a 1 kHz sine
//     (the module's test): the noise between 20 Hz and 20 kHz after
//     decimation is that of FFmpeg's decode at the full rate to 0.01 dB
//     (-64.4 dB for DSD128, -73.0 dB for DSD256), where keeping one frame in
//     2 or 4 raises it by 13 and 28 dB.
//   - Cost: L / 2 + 1 multiplications per output frame and channel (the taps
//     are symmetric); bench/RESULTS.md has the figures.
//
// Threading: a Decimator is used by one thread at a time (its source's). It
// allocates at construction only; process() and drain() work in the caller's
// buffers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velquora::audio {

class Decimator {
public:
    static constexpr int kMaxFactor = 16;
    // The bands, as fractions of the output rate, and the attenuation aimed at.
    static constexpr double kPassband = 0.2;
    static constexpr double kStopband = 0.5;
    static constexpr double kAttenuationDb = 124.0;

    // A filter for `factor` (2 .. kMaxFactor), reset for a stream from its start.
    explicit Decimator(int factor) : factor_(factor) {
        const double pi = 3.14159265358979323846;
        const double transition = 2 * pi * (kStopband - kPassband) / factor;  // radians per input frame
        const int estimate = static_cast<int>(std::ceil((kAttenuationDb - 7.95) / (2.285 * transition)));
        delay_ = (estimate + 1) / 2;
        const int length = 2 * delay_ + 1;
        const double beta = 0.1102 * (kAttenuationDb - 8.7);
        const double cutoff = (kPassband + kStopband) / 2 / factor;  // cycles per input frame
        std::vector<double> taps(static_cast<std::size_t>(length));
        double sum = 0;
        for (int k = 0; k < length; ++k) {
            const double n = k - delay_;
            const double sinc = n == 0 ? 2 * cutoff : std::sin(2 * pi * cutoff * n) / (pi * n);
            const double r = n / delay_;
            taps[static_cast<std::size_t>(k)] = sinc * besselI0(beta * std::sqrt(1 - r * r)) / besselI0(beta);
            sum += taps[static_cast<std::size_t>(k)];
        }
        taps_.resize(static_cast<std::size_t>(delay_) + 1);
        for (int k = 0; k <= delay_; ++k)
            taps_[static_cast<std::size_t>(k)] = taps[static_cast<std::size_t>(k)] / sum;
        history_.resize(static_cast<std::size_t>(length) * 2 * 2);
        reset(0, 0);
    }

    int factor() const { return factor_; }
    // In input frames.
    int delay() const { return delay_; }
    int length() const { return 2 * delay_ + 1; }
    // The first half of the symmetric taps, the centre's last.
    const std::vector<double>& halfTaps() const { return taps_; }

    // The next input frame is frame `firstInput` of the stream, the next
    // output is centred on input frame `firstCentre`; what came before
    // `firstInput` is taken as silence. Either firstInput is 0 or the
    // output's first input frame is there: firstCentre - delay() >= firstInput.
    void reset(std::int64_t firstInput, std::int64_t firstCentre) {
        std::fill(history_.begin(), history_.end(), 0.0f);
        at_ = 0;
        nextInput_ = firstInput;
        centre_ = firstCentre;
        end_ = -1;
    }

    // Filters up to `inFrames` stereo frames of `in` into up to `outFrames`
    // of `out`: the frames written; `*used` is set to the input frames taken.
    std::size_t process(const float* in, std::size_t inFrames, float* out, std::size_t outFrames,
                        std::size_t* used) {
        std::size_t written = 0, taken = 0;
        while (taken < inFrames && written < outFrames) {
            if (push(in[2 * taken], in[2 * taken + 1])) output(out + 2 * written++);
            ++taken;
        }
        *used = taken;
        return written;
    }

    // After the stream's last input frame: the outputs still due (those
    // centred before the end), silence taken after it. 0 once all are out.
    std::size_t drain(float* out, std::size_t outFrames) {
        if (end_ < 0) end_ = nextInput_;
        std::size_t written = 0;
        while (written < outFrames && centre_ < end_) {
            if (push(0.0f, 0.0f)) output(out + 2 * written++);
        }
        return written;
    }

private:
    // I0, the modified Bessel function of the first kind, by its series.
    static double besselI0(double x) {
        double sum = 1, term = 1;
        for (int k = 1; k < 50; ++k) {
            term *= (x / (2 * k)) * (x / (2 * k));
            sum += term;
            if (term < sum * 1e-17) break;
        }
        return sum;
    }

    // Takes one frame; true when an output is due (the frame just taken is
    // the last its window needs).
    bool push(float left, float right) {
        const std::size_t length = 2 * static_cast<std::size_t>(delay_) + 1;
        // Each frame twice, `length` apart, so that the window from the
        // oldest frame to the newest is contiguous.
        for (const std::size_t i : {at_, at_ + length}) {
            history_[2 * i] = left;
            history_[2 * i + 1] = right;
        }
        at_ = at_ + 1 == length ? 0 : at_ + 1;
        return nextInput_++ == centre_ + delay_;
    }

    void output(float* out) {
        const std::size_t d = static_cast<std::size_t>(delay_);
        const float* w = &history_[2 * at_];  // oldest first, 2 d + 1 frames
        double left = 0, right = 0;
        for (std::size_t k = 0; k < d; ++k) {
            const double h = taps_[k];
            const std::size_t mirror = 2 * (2 * d - k);
            left += h * (double(w[2 * k]) + double(w[mirror]));
            right += h * (double(w[2 * k + 1]) + double(w[mirror + 1]));
        }
        left += taps_[d] * w[2 * d];
        right += taps_[d] * w[2 * d + 1];
        out[0] = static_cast<float>(left);
        out[1] = static_cast<float>(right);
        centre_ += factor_;
    }

    int factor_;
    int delay_ = 0;
    std::vector<double> taps_;    // taps 0 .. delay_ (the rest mirror them)
    std::vector<float> history_;  // 2 x length stereo frames
    std::size_t at_ = 0;          // where the next frame goes
    std::int64_t nextInput_ = 0;  // the stream's index of the next input frame
    std::int64_t centre_ = 0;     // the input frame the next output is centred on
    std::int64_t end_ = -1;       // the input's end, once drain() has been called
};

}  // namespace velquora::audio
