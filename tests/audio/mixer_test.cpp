// The consumer side alone: volume taper, fades and ramps on exact signals.
#include "platform/audio/output/mixer.h"
#include "platform/audio/output/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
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

// What a deep output does with the mixer (output/pulse.cpp): writes slices
// far ahead of what is heard, marking the mixer before each, and when
// something changes returns to the mark of a slice not yet heard and writes
// over the rest. The "server" here is the list of slices written; what is
// heard is that list, with each take-back cutting it at its slice.
class DeepOutput {
public:
    static constexpr std::size_t kSlice = 220;
    DeepOutput(Mixer& mixer, std::function<void()> refill) : mixer_(mixer), refill_(std::move(refill)) {
        mixer_.holdBack(true);
    }
    // Writes up to `frames` frames, as many as the mixer has ready.
    void write(std::size_t frames) {
        while (frames > 0) {
            refill_();
            const std::size_t n = std::min({frames, kSlice, mixer_.ready()});
            if (n == 0) break;
            marks_.push_back({heard_.size() / 2, mixer_.mark()});
            std::vector<float> out(2 * n);
            mixer_.process(out.data(), n);
            heard_.insert(heard_.end(), out.begin(), out.end());
            frames -= n;
        }
    }
    // Takes back everything from the first slice at or after frame `at`.
    void takeBack(std::size_t at) {
        std::size_t k = 0;
        while (k < marks_.size() && marks_[k].first < at) ++k;
        ASSERT_LT(k, marks_.size());
        mixer_.returnTo(marks_[k].second);
        heard_.resize(2 * marks_[k].first);
        marks_.resize(k);
    }
    // The slices before `at` are heard: the ring may reuse their frames.
    void heardUpTo(std::size_t at) {
        std::size_t k = 0;
        while (k + 1 < marks_.size() && marks_[k + 1].first <= at) ++k;
        if (!marks_.empty()) mixer_.forget(marks_[k].second);
    }
    const std::vector<float>& heard() const { return heard_; }
    std::size_t frames() const { return heard_.size() / 2; }

private:
    Mixer& mixer_;
    std::function<void()> refill_;
    std::vector<std::pair<std::size_t, Mixer::Mark>> marks_;
    std::vector<float> heard_;
};

// A sine in a ring the producer tops up as far as the ring lets it.
struct SineSource {
    explicit SineSource(double hz, double amplitude) : hz(hz), amplitude(amplitude), mixer(ring) {
        ring.allocate(16384);
        mixer.setRate(MixerRig::kRate);
        mixer.rewind(0, false);
    }
    double sample(std::int64_t n) const {
        return amplitude * std::sin(2.0 * std::numbers::pi * hz * n / MixerRig::kRate);
    }
    void fill() {
        std::size_t n = 0;
        while (float* span = ring.writeSpan(&n)) {
            if (n == 0) break;
            for (std::size_t i = 0; i < n; ++i) span[2 * i] = span[2 * i + 1] = static_cast<float>(sample(written++));
            ring.commit(n);
        }
    }
    double hz, amplitude;
    FrameRing ring;
    Mixer mixer;
    std::int64_t written = 0;
};

// A pause taken back into what was written: what is heard runs on unchanged
// up to the slice taken back, fades out there without a step, and is silent
// after; the resume continues with the frame after the fade, as a pause
// without any buffer would.
TEST(TakeBack, PauseFadesWhereHeardAndResumesWithTheNextFrame) {
    SineSource src(40.0, 1.0);  // full scale and low: any step would show
    Mixer& m = src.mixer;
    DeepOutput out(m, [&] { src.fill(); });
    m.setRunning(true);
    out.write(MixerRig::kRate);  // a second ahead of what is heard
    const std::size_t at = MixerRig::kRate / 4 + 17;
    m.setRunning(false);
    out.takeBack(at);
    const std::size_t cut = out.frames();
    EXPECT_GE(cut, at);
    EXPECT_LT(cut, at + DeepOutput::kSlice);
    out.write(MixerRig::kRate / 10);
    EXPECT_TRUE(m.halted());
    EXPECT_EQ(m.ready(), 0u) << "nothing more to write once faded out";
    const auto fadeFrames = static_cast<std::size_t>(Mixer::kFadeSeconds * MixerRig::kRate) + 1;
    EXPECT_EQ(out.frames(), cut + fadeFrames - 1);
    const std::int64_t pausedAt = m.playedFrames();
    EXPECT_EQ(pausedAt, static_cast<std::int64_t>(cut + fadeFrames - 1));

    m.setRunning(true);
    out.write(MixerRig::kRate / 2);
    const auto& heard = out.heard();
    for (std::size_t i = fadeFrames; i < cut; ++i) ASSERT_NEAR(heard[2 * i], src.sample(i), 1e-6) << i;
    // After the resume's fade-in, frame by frame the stream from the pause on.
    for (std::size_t i = out.frames() - 1000; i < out.frames(); ++i)
        ASSERT_NEAR(heard[2 * i], src.sample(i), 1e-6) << i;
    const double own = 2.0 * std::sin(std::numbers::pi * 40.0 / MixerRig::kRate);
    EXPECT_LE(maxStep(heard, 0), own * 1.0001);
}

// A new volume taken back: from the slice taken back the level ramps from
// the one heard there to the new one, without a step, and holds it.
TEST(TakeBack, VolumeRampsFromTheLevelHeardWhereTakenBack) {
    SineSource src(440.0, 0.5);
    Mixer& m = src.mixer;
    DeepOutput out(m, [&] { src.fill(); });
    m.setRunning(true);
    out.write(MixerRig::kRate);
    m.setVolume(100, 10);
    out.takeBack(MixerRig::kRate / 3);
    const std::size_t cut = out.frames();
    out.write(MixerRig::kRate);
    const auto& heard = out.heard();
    const auto rampFrames = static_cast<std::size_t>(Mixer::kVolumeRampSeconds * MixerRig::kRate);
    EXPECT_NEAR(test::rms(heard, 1, cut - 4410, cut), 0.5 / std::sqrt(2.0), 1e-3) << "full level before";
    EXPECT_NEAR(dB(test::rms(heard, 1, cut + rampFrames) / test::rms(heard, 0, cut + rampFrames)), -60.0, 0.1);
    EXPECT_LE(maxStep(heard, 1), 2.0 * std::sin(std::numbers::pi * 440.0 / MixerRig::kRate) * 0.5 * 1.2);
}

// While the output holds frames back, the producer cannot write over them;
// once heard they are let go.
TEST(TakeBack, HeldFramesAreTheProducersOnlyOnceLetGo) {
    SineSource src(440.0, 0.5);
    Mixer& m = src.mixer;
    DeepOutput out(m, [&] { src.fill(); });
    m.setRunning(true);
    out.write(10000);
    EXPECT_EQ(src.written, 16384) << "the 10000 frames read are still held";
    out.heardUpTo(6000);
    src.fill();
    EXPECT_GE(src.written, 16384 + 6000 - static_cast<std::int64_t>(DeepOutput::kSlice));
    EXPECT_LE(src.written, 16384 + 6000);
    out.takeBack(8000);  // still held: may be read again
    out.write(2000);
    // (After the start's fade-in.)
    for (std::size_t i = 1000; i < out.frames(); ++i) ASSERT_NEAR(out.heard()[2 * i], src.sample(i), 1e-6) << i;
}

// The position and the end are what is heard: frames the output holds count
// as heard only as the clock plays them.
TEST(TakeBack, PositionAndEndWaitForWhatIsQueued) {
    FrameRing ring;
    ring.allocate(4096);
    Mixer m(ring);
    m.setRate(44100);
    m.rewind(0, true);
    std::size_t n = 0;
    float* span = ring.writeSpan(&n);
    std::fill(span, span + 2 * 1000, 0.25f);
    ring.commit(1000);
    m.markEnd();
    m.setRunning(true);
    std::vector<float> out(2 * 1000);
    EXPECT_EQ(m.ready(), 1000u);
    EXPECT_EQ(m.process(out.data(), 1000), 1000u);
    EXPECT_EQ(m.ready(), 0u);
    m.setQueued(44100 * 3600);  // an hour held: nothing of it heard yet
    EXPECT_FALSE(m.ended());
    EXPECT_EQ(m.playedFrames(), 0);
    m.setQueued(0);
    EXPECT_TRUE(m.ended());
    EXPECT_EQ(m.playedFrames(), 1000);
}

// An output given up on while it held frames back (its gate shut by the
// keeper) lets them go, so that the next output and the producer go on.
TEST(TakeBack, ShuttingTheGateLetsHeldFramesGo) {
    SineSource src(440.0, 0.5);
    Feed feed(src.mixer);
    src.fill();
    src.mixer.setRunning(true);
    feed.holdBack(true);
    std::vector<float> out(2 * 4000);
    feed.process(out.data(), 4000);
    feed.setQueued(4000);
    EXPECT_EQ(src.ring.writable(), 0u) << "held";
    feed.shut();
    EXPECT_EQ(src.ring.writable(), 4000u);
    EXPECT_EQ(src.mixer.queuedFrames(), 0);
}

}  // namespace
}  // namespace velquora::audio
