/*
 * Plays a parsed song through a sink, cutting the audio at event times so that each event takes
 * effect on its own frame. render() alternates between sending due events and rendering up to the
 * next one; past the last event and endFrame_, renderTail() lets the notes ring out. seek()
 * rebuilds the sink's state by replaying from the start. pos_, next_ and the tail counters carry
 * over between calls, so buffer sizes don't shift events.
 */
#include "platform/audio/midi/sequencer.h"

#include <algorithm>
#include <cmath>

namespace velquora::audio::midi {

Sequencer::Sequencer(Song song, std::unique_ptr<SynthSink> sink, int sampleRate)
    : song_(std::move(song)), sink_(std::move(sink)), rate_(sampleRate) {
    endFrame_ = frameOf(song_.lengthUs);
    maxTail_ = std::int64_t(rate_) * kMaxTailMs / 1000;
    // At least 1, since renderTail() divides by it.
    fade_ = std::max<std::int64_t>(1, std::int64_t(rate_) * kFadeMs / 1000);
    checkEvery_ = std::max(1, rate_ / 100);
    sink_->reset();
}

// Rounds the absolute time to the nearest frame, so errors don't add up: 20 us at 44100 Hz is
// 0.882, giving frame 1.
std::int64_t Sequencer::frameOf(std::int64_t us) const { return (us * rate_ + 500000) / 1000000; }

void Sequencer::send(const Event& e) { sink_->send(e, song_.sysexBody(e)); }

std::size_t Sequencer::render(float* out, std::size_t frames) {
    const auto& ev = song_.events;
    std::size_t done = 0;
    while (done < frames && !ended_) {
        while (next_ < ev.size() && frameOf(ev[next_].timeUs) <= pos_) send(ev[next_++]);
        const std::size_t want = frames - done;
        const std::int64_t until = next_ < ev.size() ? frameOf(ev[next_].timeUs) : endFrame_;
        if (pos_ < until) {
            const auto chunk = static_cast<std::size_t>(std::min<std::int64_t>(until - pos_, want));
            sink_->render(out + 2 * done, chunk);
            pos_ += chunk;
            done += chunk;
        } else {
            done += renderTail(out + 2 * done, want);
        }
    }
    return done;
}

std::size_t Sequencer::renderTail(float* out, std::size_t frames) {
    // Stops at the next check boundary, so silence is judged over whole windows: with checkEvery_
    // 441 and tailFrames_ 1000, at most 323 frames.
    const std::int64_t chunk =
        std::min({std::int64_t(frames), checkEvery_ - tailFrames_ % checkEvery_, maxTail_ - tailFrames_});
    if (chunk <= 0) {
        ended_ = true;
        return 0;
    }
    sink_->render(out, std::size_t(chunk));
    for (std::int64_t i = 0; i < chunk; ++i) {
        float* f = out + 2 * i;
        const std::int64_t left = maxTail_ - (tailFrames_ + i);
        if (left <= fade_) {
            const float g = float(left) / float(fade_);
            f[0] *= g;
            f[1] *= g;
        }
        tailPeak_ = std::max({tailPeak_, std::fabs(f[0]), std::fabs(f[1])});
    }
    tailFrames_ += chunk;
    pos_ += chunk;
    if (tailFrames_ >= maxTail_) {
        ended_ = true;
    } else if (tailFrames_ % checkEvery_ == 0) {
        if (tailPeak_ < kSilence && sink_->idle()) ended_ = true;
        tailPeak_ = 0;
    }
    return std::size_t(chunk);
}

void Sequencer::seek(std::int64_t ms) {
    ms = std::clamp<std::int64_t>(ms, 0, lengthMs());
    const std::int64_t target = frameOf(ms * 1000);
    sink_->reset();
    ended_ = false;
    tailFrames_ = 0;
    tailPeak_ = 0;
    const auto& ev = song_.events;
    next_ = 0;
    // Events exactly at the target are left for render(), so notes starting there still sound.
    for (; next_ < ev.size() && frameOf(ev[next_].timeUs) < target; ++next_) {
        const auto kind = ev[next_].kind();
        if (kind != 0x80 && kind != 0x90 && kind != 0xA0) send(ev[next_]);
    }
    pos_ = target;
}

}  // namespace velquora::audio::midi
