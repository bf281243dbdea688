/*
 * Plays stereo frames from a ring buffer into the output's buffer, applying volume and a fade at
 * each start and stop. Control calls leave their wishes in atomics, which process() reads once per
 * call, so one block keeps one set of targets. A stop is gradual: once run_ is false, process()
 * keeps consuming until the fade is spent, then publishes halted_. ready() answers beforehand how
 * much process() could take from the stream, and mark() with returnTo() takes consumed frames
 * back.
 */
#include "platform/audio/output/mixer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace velquora::audio {

// Cubic curve over a clamped level: 50 gives 0.5 cubed, or 0.125, and anything above 100 stays at
// 1.
float volumeGain(int level) {
    const float x = static_cast<float>(std::clamp(level, 0, 100)) / 100.0f;
    return x * x * x;
}

void Mixer::setVolume(int left, int right) {
    targetLeft_.store(volumeGain(left), std::memory_order_relaxed);
    targetRight_.store(volumeGain(right), std::memory_order_relaxed);
    changes_.fetch_add(1, std::memory_order_acq_rel);
    ringDoorbell();
}

// Sharing the mutex with ringDoorbell() means that once this returns, the previous function is
// neither running nor called again with its old context.
void Mixer::setDoorbell(void (*ring)(void*), void* context) {
    std::lock_guard lock(doorbellMutex_);
    doorbell_ = ring;
    doorbellContext_ = context;
}

void Mixer::ringDoorbell() {
    std::lock_guard lock(doorbellMutex_);
    if (doorbell_ != nullptr) doorbell_(doorbellContext_);
}

std::size_t Mixer::ready() {
    const bool run = run_.load(std::memory_order_acquire);
    if (ended_.load(std::memory_order_relaxed)) return 0;
    if (isHalted_ && !run) return 0;
    // The fade is already spent, so the halt is published here; a caller that skips process() on 0
    // would otherwise never see the stop complete.
    if (!isHalted_ && !run && fade_ == 0) {
        isHalted_ = true;
        halted_.store(true, std::memory_order_release);
        return 0;
    }
    const bool endMarked = endMarked_.load(std::memory_order_acquire);
    const std::size_t available = ring_.readable();
    if (available == 0) {
        if (endMarked && !isHalted_) {
            isHalted_ = true;
            ended_.store(true, std::memory_order_release);
            halted_.store(true, std::memory_order_release);
        }
        return 0;
    }
    // While stopping, only the rest of the fade will be consumed: with 1000 frames readable and
    // fade_ at 120, the answer is 120.
    if (!run) return std::min(available, static_cast<std::size_t>(fade_));
    return available;
}

Mixer::Mark Mixer::mark() const {
    Mark m;
    m.ringIndex = ring_.readIndex();
    m.played = played_.load(std::memory_order_relaxed);
    m.fade = fade_;
    m.isHalted = isHalted_;
    m.starving = starving_;
    m.ended = ended_.load(std::memory_order_relaxed);
    m.gainLeft = gainLeft_;
    m.gainRight = gainRight_;
    return m;
}

// Ring position, played count, fade and gains go back together, so replayed frames get the same
// envelope and are not counted twice.
void Mixer::returnTo(const Mark& m) {
    ring_.rewindTo(m.ringIndex);
    played_.store(m.played, std::memory_order_release);
    fade_ = m.fade;
    isHalted_ = m.isHalted;
    starving_ = m.starving;
    gainLeft_ = m.gainLeft;
    gainRight_ = m.gainRight;
    ended_.store(m.ended, std::memory_order_release);
    halted_.store(m.isHalted, std::memory_order_release);
}

namespace {
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

void Mixer::setQueued(std::int64_t frames) {
    // The time goes in before the release store of the count, so a reader that sees the new count
    // also sees its time.
    queuedAt_.store(nowNs(), std::memory_order_relaxed);
    queued_.store(std::max<std::int64_t>(frames, 0), std::memory_order_release);
}

std::int64_t Mixer::queuedFrames() const {
    const std::int64_t queued = queued_.load(std::memory_order_acquire);
    if (queued == 0) return 0;
    // What the device has played since: the clock's time at the stream's rate.
    const std::int64_t elapsed = nowNs() - queuedAt_.load(std::memory_order_relaxed);
    // Dividing to microseconds first keeps the product far from overflow. At 48000 Hz, 10 ms is
    // 10000 us, giving 480 frames; of 1000 queued, 520 remain.
    const std::int64_t heard = elapsed / 1000 * rate_.load(std::memory_order_relaxed) / 1000000;
    return heard >= queued ? 0 : queued - heard;
}

void Mixer::setRate(int rate) {
    rate_.store(rate, std::memory_order_relaxed);
    // At least one frame, because process() divides by fadeFrames_.
    fadeFrames_ = std::max(1, static_cast<int>(std::lround(rate * kFadeSeconds)));
    rampStep_ = static_cast<float>(1.0 / (rate * kVolumeRampSeconds));
}

// Works on the same isHalted_, starving_ and fade_ as process(), so the two must not overlap.
// `frame` becomes the new played position, and `fullStart` makes the next start skip its fade-in.
void Mixer::rewind(std::int64_t frame, bool fullStart) {
    ring_.reset();
    isHalted_ = true;
    starving_ = false;
    fade_ = 0;
    played_.store(frame, std::memory_order_release);
    queued_.store(0, std::memory_order_release);
    endMarked_.store(false, std::memory_order_release);
    ended_.store(false, std::memory_order_release);
    fullStart_.store(fullStart, std::memory_order_release);
    halted_.store(true, std::memory_order_release);
}

// Drops what is left of a fade-out but keeps the ring and played position. run_ is untouched: if
// it is still set, the next process() starts again.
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
        // The exchange spends the flag, so only one start begins at full level; later ones fade in
        // from zero.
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
            // Reached when a fade ended exactly at a span's end. If it also filled the block, the
            // halt waits for the next process() or ready().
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
            // `available` caps the span at what was readable when the end mark was checked; frames
            // arriving later wait for the next call.
            span = std::min({span, available, frames - done});
            std::size_t i = 0;
            // Leaves i equal to span, so the per-frame loop below is skipped.
            if (run && fade_ == fadeFrames_ && gainLeft_ == targetLeft && gainRight_ == targetRight) {
                // Steady playing: a plain gain, no fade or ramp to follow.
                float* to = out + 2 * done;
                for (; i < span; ++i) {
                    to[2 * i] = in[2 * i] * targetLeft;
                    to[2 * i + 1] = in[2 * i + 1] * targetRight;
                }
            }
            for (; i < span; ++i) {
                // fade_ moves one step per frame from wherever it stands, so a stop during a
                // fade-in turns round without a jump. With fadeFrames_ at 4, a start gives about
                // 0.15, 0.5, 0.85, 1.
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
            // Only a finished fade-out leaves the span early. With fade_ at 100 and a span of 256,
            // 100 frames are consumed and 156 stay in the ring for a resume.
            if (i < span) {
                isHalted_ = true;
                break;
            }
        }
    }
    std::fill(out + 2 * done, out + 2 * frames, 0.0f);
    // Silence is not counted, so the position stands still while starved or halted.
    if (consumed > 0) played_.fetch_add(static_cast<std::int64_t>(consumed), std::memory_order_acq_rel);
    // Stored after played_, so whoever acquires this halt also sees the final position.
    if (isHalted_) halted_.store(true, std::memory_order_release);
    return consumed;
}

}  // namespace velquora::audio
