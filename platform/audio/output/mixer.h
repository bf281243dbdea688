// The consumer side of the engine: what the audio callback runs. It copies
// frames out of the ring, fades in and out on start, pause and stop, applies
// the volume with a ramp, and counts the frames played.
//
// Threading: process() runs on the audio thread (one caller at a time) and
// never blocks, allocates or touches a file. setVolume() and the queries are
// safe from any thread. The other members belong to the engine's worker;
// those marked "while idle" only while no process() call can be running.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/audio/output/ring.h"

namespace velquora::audio {

// The volume taper: level 0-100 (clamped) to an amplitude gain. Cubic:
// 0 is silence, 100 is unity, 50 is -18 dB, 10 is -60 dB, 1 is -120 dB.
float volumeGain(int level);

class Mixer {
public:
    // Length of the fade on start, pause and stop.
    static constexpr double kFadeSeconds = 0.010;
    // A volume change from silence to unity takes this long.
    static constexpr double kVolumeRampSeconds = 0.03;

    explicit Mixer(FrameRing& ring) : ring_(ring) {}

    // Audio thread. Fills `frames` frames of `out`; returns how many of them
    // came from the stream (the rest is silence: halted, ended or starved).
    std::size_t process(float* out, std::size_t frames);

    // Any thread: target levels for the left and right channel, 0-100.
    void setVolume(int left, int right);

    // Worker: run (fade in, or continue) or halt (fade out, then silence).
    void setRunning(bool run) { run_.store(run, std::memory_order_release); }
    bool running() const { return run_.load(std::memory_order_acquire); }
    // Any thread: the consumer has faded out and stopped reading the ring.
    bool halted() const { return halted_.load(std::memory_order_acquire); }
    // Any thread: the consumer has played the last frame of the stream.
    bool ended() const { return ended_.load(std::memory_order_acquire); }
    // Any thread: the stream frame the consumer will play next.
    std::int64_t playedFrames() const { return played_.load(std::memory_order_acquire); }
    // Any thread: how often playing has found the ring empty before the
    // stream's end (the producer fell behind), counted once per run of
    // starved calls. Silence fills in until the producer catches up.
    std::uint64_t starvations() const { return starvations_.load(std::memory_order_relaxed); }
    // Worker: the ring now holds the stream's last frame.
    void markEnd() { endMarked_.store(true, std::memory_order_release); }
    bool endMarked() const { return endMarked_.load(std::memory_order_acquire); }

    // Worker, while idle: the sample rate of what follows.
    void setRate(int rate);
    // Worker, while idle: an empty ring positioned at stream frame `frame`,
    // halted. The next start fades in, unless `fullStart` (the very start of
    // a stream needs no fade).
    void rewind(std::int64_t frame, bool fullStart);
    // Worker, while idle: halt now without finishing a fade (a device that
    // stopped calling back mid-fade).
    void forceHalt();

private:
    FrameRing& ring_;
    std::atomic<bool> run_{false};
    std::atomic<bool> halted_{true};
    std::atomic<bool> ended_{false};
    std::atomic<bool> endMarked_{false};
    std::atomic<bool> fullStart_{true};
    std::atomic<std::int64_t> played_{0};
    std::atomic<std::uint64_t> starvations_{0};
    std::atomic<float> targetLeft_{1.0f};
    std::atomic<float> targetRight_{1.0f};

    // Audio thread only (and the worker while idle).
    bool isHalted_ = true;
    int fade_ = 0;  // 0 (silent) .. fadeFrames_ (full)
    bool starving_ = false;
    int fadeFrames_ = 529;
    float rampStep_ = 1.0f / 1323.0f;
    float gainLeft_ = 1.0f;
    float gainRight_ = 1.0f;
};

}  // namespace velquora::audio
