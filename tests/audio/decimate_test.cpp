// The decimator (decode/decimate.h) on its own: its response to sines in the
// passband and in the bands that would fold back, where its output lies in
// time (no delay, the length of the input), and a restart from a seek's
// position giving what the whole stream gives there.
#include "platform/audio/decode/decimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace velquora::audio {
namespace {

// Everything `in` (stereo) decimates to, fed in blocks of `inBlock` frames
// into outputs of at most `outBlock` frames at a time.
std::vector<float> decimateAll(Decimator& d, const std::vector<float>& in, std::size_t inBlock = 4096,
                               std::size_t outBlock = 4096) {
    std::vector<float> out, block(outBlock * 2);
    std::size_t at = 0;
    const std::size_t frames = in.size() / 2;
    while (at < frames) {
        std::size_t used = 0;
        const std::size_t n = std::min(inBlock, frames - at);
        const std::size_t got = d.process(in.data() + 2 * at, n, block.data(), outBlock, &used);
        out.insert(out.end(), block.begin(), block.begin() + std::ptrdiff_t(2 * got));
        at += used;
    }
    while (const std::size_t got = d.drain(block.data(), outBlock))
        out.insert(out.end(), block.begin(), block.begin() + std::ptrdiff_t(2 * got));
    return out;
}

// A sine of `cycles` per input frame on the left, the same sine negated on the right.
std::vector<float> sine(double cycles, std::size_t frames) {
    std::vector<float> s;
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = static_cast<float>(0.5 * std::sin(2 * M_PI * cycles * double(i)));
        s.insert(s.end(), {v, -v});
    }
    return s;
}

double rmsOf(const std::vector<float>& stereo, int channel, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += double(stereo[2 * i + channel]) * stereo[2 * i + channel];
    return std::sqrt(sum / double(to - from));
}

// Sines through the filter, at frequencies relative to the output rate:
// flat in the passband (70.56 kHz at 352.8 kHz), and in the stopband, which
// starts at the output's Nyquist frequency, 120 dB down or more wherever
// they would fold to (into the audible band, 0.0283 is 10 kHz, or above it).
TEST(Decimator, ResponseAtChosenFrequencies) {
    const struct {
        double frequency;  // of the output rate
        double lowDb, highDb;
    } cases[] = {
        {0.00283, -0.0001, 0.0001},                              // 1 kHz at 352.8 kHz
        {0.0567, -0.0001, 0.0001},                               // 20 kHz
        {0.2, -0.0001, 0.0001},                                  // the passband's edge
        {0.35, -6.5, -5.5},                                      // the cutoff
        {0.51, -400, -120},                                      // just past the stopband's edge
        {0.75, -400, -120},         {1.0 - 0.0283, -400, -120},  // folds onto 10 kHz
        {1.0 + 0.0567, -400, -120},                              // onto 20 kHz
        {1.9, -400, -120},
    };
    for (const int factor : {2, 4}) {
        Decimator d(factor);
        for (const auto& c : cases) {
            if (c.frequency >= factor / 2.0) continue;  // above the input's Nyquist frequency
            SCOPED_TRACE(testing::Message() << "factor " << factor << ", " << c.frequency << " Fout");
            const std::size_t frames = 40000 * std::size_t(factor);
            d.reset(0, 0);
            const std::vector<float> in = sine(c.frequency / factor, frames);
            const std::vector<float> out = decimateAll(d, in);
            ASSERT_EQ(out.size() / 2, frames / std::size_t(factor));
            // Away from the ends, where the filter sees silence; against the
            // input over the same span.
            const std::size_t from = 1000, to = out.size() / 2 - 1000;
            const double level = rmsOf(in, 0, from * std::size_t(factor), to * std::size_t(factor));
            for (int channel = 0; channel < 2; ++channel) {
                const double db = 20 * std::log10(rmsOf(out, channel, from, to) / level);
                EXPECT_GE(db, c.lowDb);
                EXPECT_LE(db, c.highDb);
            }
        }
    }
}

// Output frame j is centred on input frame j x factor: an impulse comes out
// where it went in, symmetric about it; N input frames give ceil(N / M).
TEST(Decimator, NoDelayAndTheInputsLength) {
    for (const int factor : {2, 3, 4}) {
        SCOPED_TRACE(factor);
        Decimator d(factor);
        const std::size_t impulseAt = 30 * std::size_t(factor);
        std::vector<float> in(2 * 100 * std::size_t(factor), 0.0f);
        in[2 * impulseAt] = 1.0f;
        in[2 * impulseAt + 1] = -1.0f;
        const std::vector<float> out = decimateAll(d, in);
        ASSERT_EQ(out.size() / 2, 100u);
        std::size_t loudest = 0;
        for (std::size_t j = 0; j < 100; ++j)
            if (std::fabs(out[2 * j]) > std::fabs(out[2 * loudest])) loudest = j;
        EXPECT_EQ(loudest, 30u);
        for (std::size_t k = 1; k < 15; ++k) {
            EXPECT_FLOAT_EQ(out[2 * (30 - k)], out[2 * (30 + k)]) << k;
            EXPECT_FLOAT_EQ(out[2 * (30 + k) + 1], -out[2 * (30 + k)]) << k;
        }
        for (const std::size_t frames : {1, 2, 3, 5, 54, 55, 1000, 1001}) {
            d.reset(0, 0);
            EXPECT_EQ(decimateAll(d, std::vector<float>(2 * frames, 0.25f)).size() / 2,
                      (frames + std::size_t(factor) - 1) / std::size_t(factor))
                << frames << " frames";
        }
    }
}

// What a seek does: reset at output frame t, the input fed from t M -
// delay (or 0); what comes out is the whole stream's output from t on, sample
// for sample, however the input and output are cut into blocks.
TEST(Decimator, RestartAtAFrameGivesTheWholeStreamsOutput) {
    std::vector<float> in;
    std::uint32_t x = 12345;
    for (int i = 0; i < 2 * 20000; ++i) {
        x = x * 1664525u + 1013904223u;
        in.push_back(float(double(x) / 4294967296.0 - 0.5));
    }
    for (const int factor : {2, 4}) {
        SCOPED_TRACE(factor);
        Decimator d(factor);
        const std::vector<float> whole = decimateAll(d, in);
        EXPECT_EQ(decimateAll(d = Decimator(factor), in, 7, 3), whole) << "in small blocks";
        const std::size_t outputs = whole.size() / 2;
        for (const std::size_t t : {std::size_t(0), std::size_t(1), std::size_t(13), std::size_t(14),
                                    std::size_t(1000), outputs - 1, outputs}) {
            SCOPED_TRACE(t);
            const std::int64_t centre = std::int64_t(t) * factor;
            const std::int64_t from = std::max<std::int64_t>(0, centre - d.delay());
            d.reset(from, centre);
            const std::vector<float> rest(in.begin() + std::ptrdiff_t(2 * from), in.end());
            const std::vector<float> part = decimateAll(d, rest, 1000, 333);
            EXPECT_EQ(part, std::vector<float>(whole.begin() + std::ptrdiff_t(2 * t), whole.end()));
        }
    }
}

}  // namespace
}  // namespace velquora::audio
