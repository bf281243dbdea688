#include "platform/audio/output/mixer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velquora::audio {

float volumeGain(int level) {
    const float x = static_cast<float>(std::clamp(level, 0, 100)) / 100.0f;
    return x * x * x;
}

void Mixer::setVolume(int left, int right) {
    targetLeft_.store(volumeGain(left), std::memory_order_relaxed);
    targetRight_.store(volumeGain(right), std::memory_order_relaxed);
}

void Mixer::setRate(int rate) {
    fadeFrames_ = std::max(1, static_cast<int>(std::lround(rate * kFadeSeconds)));
    rampStep_ = static_cast<float>(1.0 / (rate * kVolumeRampSeconds));
}

void Mixer::rewind(std::int64_t frame, bool fullStart) {
    ring_.reset();
    isHalted_ = true;
    starving_ = false;
    fade_ = 0;
    played_.store(frame, std::memory_order_release);
    endMarked_.store(false, std::memory_order_release);
    ended_.store(false, std::memory_order_release);
    fullStart_.store(fullStart, std::memory_order_release);
    halted_.store(true, std::memory_order_release);
}

void Mixer::forceHalt() {
    isHalted_ = true;
    fade_ = 0;
    halted_.store(true, std::memory_order_release);
}

std::size_t Mixer::process(float* out, std::size_t frames) {
    const bool run = run_.load(std::memory_order_acquire);
    const float targetLeft = targetLeft_.load(std::memory_order_relaxed);
    const float targetRight = targetRight_.load(std::memory_order_relaxed);
    std::size_t done = 0;      // frames of `out` written
    std::size_t consumed = 0;  // of them, from the stream

    if (isHalted_ && run && !ended_.load(std::memory_order_relaxed)) {
        isHalted_ = false;
        fade_ = fullStart_.exchange(false, std::memory_order_acq_rel) ? fadeFrames_ : 0;
        halted_.store(false, std::memory_order_release);
    }
    if (isHalted_) {
        // Nothing audible: volume changes apply at once, without a ramp.
        gainLeft_ = targetLeft;
        gainRight_ = targetRight;
    } else {
        // Read the end mark before the fill level: every frame the producer
        // wrote before marking the end is then visible.
        const bool endMarked = endMarked_.load(std::memory_order_acquire);
        std::size_t available = ring_.readable();
        while (done < frames) {
            if (!run && fade_ == 0) {
                isHalted_ = true;
                break;
            }
            if (available == 0) {
                if (endMarked) {
                    isHalted_ = true;
                    ended_.store(true, std::memory_order_release);
                } else {
                    // Starved: silence until the producer catches up.
                    if (!starving_) starvations_.fetch_add(1, std::memory_order_relaxed);
                    starving_ = true;
                }
                break;
            }
            std::size_t span = 0;
            const float* in = ring_.readSpan(&span);
            span = std::min({span, available, frames - done});
            std::size_t i = 0;
            if (run && fade_ == fadeFrames_ && gainLeft_ == targetLeft && gainRight_ == targetRight) {
                // Steady playing: a plain gain, no fade or ramp to follow.
                float* to = out + 2 * done;
                for (; i < span; ++i) {
                    to[2 * i] = in[2 * i] * targetLeft;
                    to[2 * i + 1] = in[2 * i + 1] * targetRight;
                }
            }
            for (; i < span; ++i) {
                if (!run) {
                    if (fade_ == 0) break;
                    --fade_;
                } else if (fade_ < fadeFrames_) {
                    ++fade_;
                }
                float fade = 1.0f;
                if (fade_ < fadeFrames_) {
                    // Raised cosine: its slope is zero at both ends, so a full-scale
                    // low tone gains no step larger than its own.
                    fade = 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * static_cast<float>(fade_) /
                                                  static_cast<float>(fadeFrames_));
                }
                gainLeft_ += std::clamp(targetLeft - gainLeft_, -rampStep_, rampStep_);
                gainRight_ += std::clamp(targetRight - gainRight_, -rampStep_, rampStep_);
                out[2 * (done + i)] = in[2 * i] * fade * gainLeft_;
                out[2 * (done + i) + 1] = in[2 * i + 1] * fade * gainRight_;
            }
            ring_.consume(i);
            if (i > 0) starving_ = false;
            available -= i;
            done += i;
            consumed += i;
            if (i < span) {
                isHalted_ = true;
                break;
            }
        }
    }
    std::fill(out + 2 * done, out + 2 * frames, 0.0f);
    if (consumed > 0) played_.fetch_add(static_cast<std::int64_t>(consumed), std::memory_order_acq_rel);
    if (isHalted_) halted_.store(true, std::memory_order_release);
    return consumed;
}

}  // namespace velquora::audio
