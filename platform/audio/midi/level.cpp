#include "platform/audio/midi/level.h"

#include <algorithm>
#include <cmath>

namespace velquora::audio::midi {
namespace {

float fromDb(float db) { return std::pow(10.0f, db / 20.0f); }

}  // namespace

Limiter::Limiter(int sampleRate, float gainDb, float ceilingDb)
    : lookahead_(std::max<std::size_t>(
          1, static_cast<std::size_t>(std::lround(sampleRate * kLimiterLookaheadSeconds)))),
      gain_(fromDb(gainDb)),
      ceiling_(fromDb(ceilingDb)),
      release_(static_cast<float>(1.0 - std::exp(-1.0 / (std::max(1, sampleRate) * kLimiterReleaseSeconds)))),
      delay_(2 * lookahead_),
      minValue_(lookahead_ + 1),
      minFrame_(lookahead_ + 1),
      boxRing_(lookahead_) {
    reset();
}

void Limiter::reset() {
    std::fill(delay_.begin(), delay_.end(), 0.0f);
    pos_ = 0;
    envelope_ = 1.0f;
    minHead_ = 0;
    minSize_ = 0;
    std::fill(boxRing_.begin(), boxRing_.end(), 1.0f);
    boxSum_ = static_cast<double>(lookahead_);
    frame_ = 0;
}

// Frame n comes out at frame n + L with the gain g = the mean of t over the
// L frames up to n + L, where t(k) is the least envelope over frames k - L
// to k. Every one of those windows holds frame n, so each t, and g with
// them, is at most what frame n needs: the ceiling holds without clipping,
// and the gain reaches a peak's need in a straight line over L frames.
void Limiter::process(float* io, std::size_t frames) {
    const std::size_t capacity = lookahead_ + 1;
    for (std::size_t i = 0; i < frames; ++i) {
        float* f = io + 2 * i;
        const float left = f[0] * gain_;
        const float right = f[1] * gain_;
        const float peak = std::max(std::fabs(left), std::fabs(right));
        const float need = peak > ceiling_ ? ceiling_ / peak : 1.0f;
        envelope_ = std::min(need, envelope_ + (1.0f - envelope_) * release_);

        // The running minimum over the last L + 1 envelopes.
        if (minSize_ > 0 && minFrame_[minHead_] + lookahead_ < frame_) {
            minHead_ = (minHead_ + 1) % capacity;
            --minSize_;
        }
        while (minSize_ > 0 && minValue_[(minHead_ + minSize_ - 1) % capacity] >= envelope_) --minSize_;
        const std::size_t back = (minHead_ + minSize_) % capacity;
        minValue_[back] = envelope_;
        minFrame_[back] = frame_;
        ++minSize_;
        const float least = minValue_[minHead_];

        const std::size_t slot = static_cast<std::size_t>(frame_ % lookahead_);
        boxSum_ += static_cast<double>(least) - static_cast<double>(boxRing_[slot]);
        boxRing_[slot] = least;
        const float g = static_cast<float>(boxSum_ / static_cast<double>(lookahead_));

        float* d = delay_.data() + 2 * pos_;
        // Rounding in the sums may leave g a hair above what a peak needs:
        // the clamp only ever takes that hair off.
        f[0] = std::clamp(d[0] * g, -ceiling_, ceiling_);
        f[1] = std::clamp(d[1] * g, -ceiling_, ceiling_);
        d[0] = left;
        d[1] = right;
        pos_ = (pos_ + 1) % lookahead_;
        ++frame_;
    }
}

namespace {

class Levelled final : public Source {
public:
    explicit Levelled(std::unique_ptr<Source> inner)
        : inner_(std::move(inner)), limiter_(inner_->sampleRate()), scratch_(2 * limiter_.latency()) {}

    int sampleRate() const override { return inner_->sampleRate(); }
    std::int64_t lengthMs() const override { return inner_->lengthMs(); }
    Tags tags() const override { return inner_->tags(); }

    std::size_t render(float* out, std::size_t frames) override {
        if (!primed_) prime();
        const std::size_t got = take(out, frames);
        limiter_.process(out, frames);
        const std::size_t given = std::min(frames, ahead_ + got);
        ahead_ = ahead_ + got - given;
        return given;
    }

    void seek(std::int64_t ms) override {
        inner_->seek(ms);
        limiter_.reset();
        primed_ = false;
        ended_ = false;
        ahead_ = 0;
    }

private:
    // Up to `frames` frames of the song into `out`, silence after its end.
    std::size_t take(float* out, std::size_t frames) {
        const std::size_t got = ended_ ? 0 : inner_->render(out, frames);
        if (got < frames) {
            ended_ = true;
            std::fill(out + 2 * got, out + 2 * frames, 0.0f);
        }
        return got;
    }

    // The limiter's delay line takes the song's first frames; what it gives
    // back meanwhile is its own silence, dropped, so the song keeps its
    // timing.
    void prime() {
        ahead_ = take(scratch_.data(), limiter_.latency());
        limiter_.process(scratch_.data(), limiter_.latency());
        primed_ = true;
    }

    std::unique_ptr<Source> inner_;
    Limiter limiter_;
    std::vector<float> scratch_;
    bool primed_ = false;
    bool ended_ = false;
    std::size_t ahead_ = 0;  // frames of the song inside the delay line
};

}  // namespace

std::unique_ptr<Source> levelled(std::unique_ptr<Source> inner) {
    return std::make_unique<Levelled>(std::move(inner));
}

}  // namespace velquora::audio::midi
