// The consumer side alone: volume taper, fades and ramps on exact signals.
#include "platform/audio/output/mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "tests/audio/support.h"

namespace velquora::audio {
namespace {

using test::maxStep;
using test::peak;

double dB(double gain) { return 20.0 * std::log10(gain); }

TEST(VolumeTaper, KeyPoints) {
    struct Case {
        int level;
        double gain;
    };
    for (const Case c :
         {Case{0, 0.0}, Case{100, 1.0}, Case{50, 0.125}, Case{10, 0.001}, Case{-5, 0.0}, Case{250, 1.0}}) {
        EXPECT_NEAR(volumeGain(c.level), c.gain, 1e-6) << "level " << c.level;
    }
    EXPECT_LE(dB(volumeGain(1)), -35.0);
}

TEST(VolumeTaper, RisesWithEveryStep) {
    for (int level = 1; level <= 100; ++level) EXPECT_GT(volumeGain(level), volumeGain(level - 1)) << level;
}

// A mixer over a ring holding a sine the tests can refill.
class MixerRig {
public:
    static constexpr int kRate = 44100;
    explicit MixerRig(double hz, double amplitude = 1.0) : hz_(hz), amplitude_(amplitude), mixer_(ring_) {
        ring_.allocate(8192);
        mixer_.setRate(kRate);
        mixer_.rewind(0, false);
    }
    Mixer& mixer() { return mixer_; }
    double sample(std::int64_t n) const {
        return amplitude_ * std::sin(2.0 * std::numbers::pi * hz_ * n / kRate);
    }
    // Processes `frames` frames in device-sized blocks, topping the ring up.
    std::vector<float> run(std::size_t frames) {
        std::vector<float> out(frames * 2);
        for (std::size_t done = 0; done < frames; done += 256) {
            fill();
            mixer_.process(out.data() + 2 * done, std::min<std::size_t>(256, frames - done));
        }
        return out;
    }

private:
    void fill() {
        std::size_t n = 0;
        while (float* span = ring_.writeSpan(&n)) {
            if (n == 0) break;
            for (std::size_t i = 0; i < n; ++i) {
                span[2 * i] = span[2 * i + 1] = static_cast<float>(sample(written_++));
            }
            ring_.commit(n);
        }
    }
    double hz_, amplitude_;
    FrameRing ring_;
    Mixer mixer_;
    std::int64_t written_ = 0;
};

TEST(Fades, NoStepBeyondTheSinesOwnOnFullScale40Hz) {
    MixerRig rig(40.0);
    // The largest step a full-scale 40 Hz sine makes between two samples.
    const double own = 2.0 * std::sin(std::numbers::pi * 40.0 / MixerRig::kRate);
    Mixer& m = rig.mixer();
    std::vector<float> all;
    auto take = [&](std::size_t frames) {
        auto part = rig.run(frames);
        all.insert(all.end(), part.begin(), part.end());
        return part;
    };
    // Start mid-stream (fade in), pause, resume, pause again at the peak.
    m.setRunning(true);
    take(MixerRig::kRate / 8);
    m.setRunning(false);
    const auto paused = take(MixerRig::kRate / 10);
    EXPECT_TRUE(m.halted());
    const auto fadeFrames = static_cast<std::size_t>(Mixer::kFadeSeconds * MixerRig::kRate) + 1;
    EXPECT_EQ(peak(paused, fadeFrames), 0.0) << "silent once faded out";
    m.setRunning(true);
    take(MixerRig::kRate / 16);  // resumes at a quarter period: near the crest
    m.setRunning(false);
    take(MixerRig::kRate / 10);
    EXPECT_LE(maxStep(all, 0), own * 1.0001);
    EXPECT_LE(maxStep(all, 1), own * 1.0001);
    EXPECT_GT(peak(all), 0.99);
}

TEST(Fades, ResumeContinuesWithTheNextFrame) {
    MixerRig rig(440.0, 0.5);
    Mixer& m = rig.mixer();
    m.setRunning(true);
    rig.run(10000);
    m.setRunning(false);
    rig.run(2000);
    const std::int64_t stoppedAt = m.playedFrames();
    m.setRunning(true);
    const auto resumed = rig.run(4000);
    // After the fade-in, frame i is exactly the stream's frame stoppedAt + i.
    for (std::size_t i = 1000; i < 4000; ++i)
        ASSERT_NEAR(resumed[2 * i], rig.sample(stoppedAt + i), 1e-6) << i;
    EXPECT_EQ(m.playedFrames(), stoppedAt + 4000);
}

TEST(Volume, ChannelsAreIndependentAndRamped) {
    MixerRig rig(440.0, 0.5);
    Mixer& m = rig.mixer();
    m.setRunning(true);
    rig.run(4000);
    m.setVolume(100, 10);
    const auto out = rig.run(MixerRig::kRate / 2);
    const auto rampFrames = static_cast<std::size_t>(Mixer::kVolumeRampSeconds * MixerRig::kRate);
    EXPECT_NEAR(test::rms(out, 0, rampFrames), 0.5 / std::sqrt(2.0), 1e-3);
    EXPECT_NEAR(dB(test::rms(out, 1, rampFrames) / test::rms(out, 0, rampFrames)), -60.0, 0.1);
    // The drop is spread over the ramp, not made in one step.
    EXPECT_GT(std::fabs(out[2 * (rampFrames / 2) + 1]) + std::fabs(out[2 * (rampFrames / 2 + 5) + 1]), 0.05);
    EXPECT_LE(maxStep(out, 1), 2.0 * std::sin(std::numbers::pi * 440.0 / MixerRig::kRate) * 0.5 * 1.2);
}

TEST(Volume, AppliesAtOnceWhileHalted) {
    MixerRig rig(440.0, 0.5);
    Mixer& m = rig.mixer();
    m.setVolume(0, 0);
    rig.run(512);  // halted: takes the new level
    m.setRunning(true);
    EXPECT_EQ(peak(rig.run(4000)), 0.0);
}

// The producer falling behind is counted once per run of starved calls;
// neither a halted mixer nor the end of the stream is starvation.
TEST(Starvation, CountedOncePerDryRunNeverAtTheEnd) {
    FrameRing ring;
    ring.allocate(4096);
    Mixer m(ring);
    m.setRate(44100);
    m.rewind(0, true);
    std::vector<float> out(2 * 512);
    auto feed = [&](std::size_t frames) {
        while (frames > 0) {
            std::size_t n = 0;
            float* span = ring.writeSpan(&n);
            n = std::min(n, frames);
            std::fill(span, span + 2 * n, 0.25f);
            ring.commit(n);
            frames -= n;
        }
    };
    m.process(out.data(), 512);
    EXPECT_EQ(m.starvations(), 0u) << "halted";
    feed(700);
    m.setRunning(true);
    EXPECT_EQ(m.process(out.data(), 512), 512u);
    EXPECT_EQ(m.starvations(), 0u);
    EXPECT_EQ(m.process(out.data(), 512), 188u);  // runs dry part-way
    EXPECT_EQ(m.starvations(), 1u);
    m.process(out.data(), 512);
    m.process(out.data(), 512);
    EXPECT_EQ(m.starvations(), 1u) << "still the same dry run";
    feed(600);
    EXPECT_EQ(m.process(out.data(), 512), 512u);
    EXPECT_EQ(m.process(out.data(), 512), 88u);
    EXPECT_EQ(m.starvations(), 2u);
    feed(100);
    m.markEnd();
    EXPECT_EQ(m.process(out.data(), 512), 100u);
    m.process(out.data(), 512);
    EXPECT_TRUE(m.ended());
    EXPECT_EQ(m.starvations(), 2u) << "the end is not starvation";
}

}  // namespace
}  // namespace velquora::audio
