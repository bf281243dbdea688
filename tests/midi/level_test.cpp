// The MIDI path's gain and limiter: what stays below the ceiling passes
// untouched (but for the gain), what would pass it comes out at most at the
// ceiling, even a peak out of silence, the level comes back afterwards, and
// the levelled source keeps the song's timing and length.
#include "platform/audio/midi/level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace velquora::audio::midi {
namespace {

constexpr int kRate = 44100;

float fromDb(float db) { return std::pow(10.0f, db / 20.0f); }

// Interleaved stereo: `frames` frames of f(frame) on both channels.
template <typename F>
std::vector<float> signal(std::size_t frames, F f) {
    std::vector<float> out(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = f(i);
    return out;
}

float sine(std::size_t i, double hz, float amplitude) {
    return amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * double(i) / kRate));
}

float peak(const std::vector<float>& v, std::size_t fromFrame = 0, std::size_t toFrame = SIZE_MAX) {
    float p = 0;
    for (std::size_t i = 2 * fromFrame; i < std::min(2 * toFrame, v.size()); ++i)
        p = std::max(p, std::fabs(v[i]));
    return p;
}

// In blocks of an odd size, as the engine's worker asks for them.
std::vector<float> run(Limiter& limiter, std::vector<float> io) {
    for (std::size_t done = 0; done < io.size() / 2; done += 997)
        limiter.process(io.data() + 2 * done, std::min<std::size_t>(997, io.size() / 2 - done));
    return io;
}

TEST(Limiter, QuietSignalsPassUntouchedButForTheGainAndTheDelay) {
    for (const float gainDb : {0.0f, kMidiGainDb}) {
        SCOPED_TRACE(gainDb);
        Limiter limiter(kRate, gainDb);
        const std::size_t delay = limiter.latency();
        // A chord whose peak after the gain is just under the ceiling.
        const float amplitude = fromDb(kLimiterCeilingDb - 0.1f - gainDb) / 3.0f;
        const auto in = signal(kRate, [&](std::size_t i) {
            return sine(i, 220, amplitude) + sine(i, 330, amplitude) + sine(i, 440, amplitude);
        });
        const auto out = run(limiter, in);
        for (std::size_t i = 0; i < 2 * delay; ++i) ASSERT_EQ(out[i], 0.0f) << "the delay line starts silent";
        const float gain = fromDb(gainDb);
        for (std::size_t i = 2 * delay; i < out.size(); ++i)
            ASSERT_EQ(out[i], in[i - 2 * delay] * gain) << "sample " << i;
    }
}

struct LoudCase {
    const char* name;
    std::vector<float> in;
};

// Loud fixtures that would clip by far without the limiter.
std::vector<LoudCase> loudCases() {
    return {
        {"dense chord, 12 dB over",
         signal(kRate,
                [](std::size_t i) { return sine(i, 110, 1.3f) + sine(i, 165, 1.3f) + sine(i, 277, 1.3f); })},
        {"full-scale square from silence",
         signal(kRate, [](std::size_t i) { return i < kRate / 4  ? 0.0f
                                                  : (i / 50) % 2 ? 4.0f
                                                                 : -4.0f; })},
        {"one sample spike in a quiet tone",
         signal(kRate, [](std::size_t i) { return i == kRate / 2 ? 8.0f : sine(i, 440, 0.1f); })},
    };
}

TEST(Limiter, LoudSignalsComeOutAtMostAtTheCeiling) {
    const float ceiling = fromDb(kLimiterCeilingDb);
    for (const LoudCase& c : loudCases()) {
        SCOPED_TRACE(c.name);
        Limiter limiter(kRate, 0.0f);
        const auto out = run(limiter, c.in);
        EXPECT_LE(peak(out), ceiling);
        EXPECT_GT(peak(out), 0.9f * ceiling) << "limited to the ceiling, not far below it";
    }
}

TEST(Limiter, TheLevelComesBackAfterALoudPassage) {
    Limiter limiter(kRate, 0.0f);
    // A quarter second 20 dB over, then a quiet tone for a second.
    const auto out =
        run(limiter,
            signal(kRate * 5 / 4, [](std::size_t i) { return sine(i, 440, i < kRate / 4 ? 10.0f : 0.1f); }));
    const std::size_t delay = limiter.latency();
    const float early = peak(out, delay + kRate / 4 + kRate / 100, delay + kRate / 4 + kRate / 20);
    const float late = peak(out, delay + kRate, delay + kRate * 5 / 4);
    EXPECT_LT(early, 0.05f) << "the gain is still down just after the loud passage";
    EXPECT_GT(late, 0.099f) << "back to the quiet tone's own level within a second";
    EXPECT_LE(late, 0.1f);
}

// A song stand-in: a click every 1000 frames, the size of the frame count,
// for `length` frames.
class Clicks final : public Source {
public:
    explicit Clicks(std::size_t length) : length_(length) {}
    int sampleRate() const override { return kRate; }
    std::size_t render(float* out, std::size_t frames) override {
        const std::size_t n = std::min(frames, length_ - pos_);
        for (std::size_t i = 0; i < n; ++i, ++pos_) out[2 * i] = out[2 * i + 1] = value(pos_);
        return n;
    }
    void seek(std::int64_t ms) override {
        pos_ = std::min(length_, static_cast<std::size_t>(ms) * kRate / 1000);
    }
    std::int64_t lengthMs() const override { return static_cast<std::int64_t>(length_ * 1000 / kRate); }
    static float value(std::size_t frame) { return frame % 1000 == 0 ? 1e-6f * float(frame) : 0.0f; }

private:
    std::size_t length_;
    std::size_t pos_ = 0;
};

std::vector<float> renderAll(Source& src, std::size_t block) {
    std::vector<float> all, buf(2 * block);
    for (std::size_t n; (n = src.render(buf.data(), block)) > 0;) {
        all.insert(all.end(), buf.begin(), buf.begin() + 2 * n);
        if (n < block) {
            EXPECT_EQ(src.render(buf.data(), block), 0u) << "fewer only at the end";
        }
    }
    return all;
}

TEST(LevelledSource, KeepsTheSongsTimingAndLengthAcrossSeeks) {
    const float gain = fromDb(kMidiGainDb);
    for (const std::size_t block :
         {std::size_t{1}, std::size_t{61}, std::size_t{4096}, std::size_t{100000}}) {
        SCOPED_TRACE(block);
        constexpr std::size_t kLength = 30011;
        auto src = levelled(std::make_unique<Clicks>(kLength));
        EXPECT_EQ(src->lengthMs(), static_cast<std::int64_t>(kLength * 1000 / kRate));
        const auto out = renderAll(*src, block);
        ASSERT_EQ(out.size(), 2 * kLength);
        for (std::size_t i = 0; i < kLength; ++i)
            ASSERT_EQ(out[2 * i], Clicks::value(i) * gain) << "frame " << i;

        // After a seek the song goes on from there, nothing of before in the
        // delay line; the end is where it was.
        src->seek(500);
        const std::size_t from = 500 * kRate / 1000;
        const auto rest = renderAll(*src, block);
        ASSERT_EQ(rest.size(), 2 * (kLength - from));
        for (std::size_t i = 0; i < kLength - from; ++i)
            ASSERT_EQ(rest[2 * i], Clicks::value(from + i) * gain) << "frame " << from + i;
    }
}

TEST(LevelledSource, ASongShorterThanTheDelayLineComesOutWhole) {
    auto src = levelled(std::make_unique<Clicks>(5));
    const auto out = renderAll(*src, 4096);
    ASSERT_EQ(out.size(), 10u);
    EXPECT_EQ(out[0], 0.0f);
}

}  // namespace
}  // namespace velquora::audio::midi
