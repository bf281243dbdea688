// The consumer side of the engine: what the audio callback runs. It copies
// frames out of the ring, fades in and out on start, pause and stop, applies
// the volume with a ramp, and counts the frames played.
//
// Threading: process() runs on the audio thread (one caller at a time) and
// never blocks, allocates or touches a file; so do the other members marked
// "audio thread". setVolume() and the queries are safe from any thread. The
// other members belong to the engine's worker; those marked "while idle"
// only while no process() call can be running.
//
// An output that buffers deeply (a second or so in the sound server) takes
// back what it has written whenever what is heard must change soon: a pause,
// a stop, a seek, a new volume. It marks the mixer's state before each slice
// it writes (mark()), returns to the mark of the first slice not yet heard
// (returnTo()) and writes from there again, and tells the mixer how much it
// holds that has not been heard (setQueued()), so that the position and the
// end of the stream are what is heard. It learns that something changed
// through the doorbell (setDoorbell()), rung on every such change.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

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

    // The consumer's whole state at one frame, for a buffering output.
    struct Mark {
        std::uint64_t ringIndex = 0;
        std::int64_t played = 0;
        int fade = 0;
        bool isHalted = true;
        bool starving = false;
        bool ended = false;
        float gainLeft = 1.0f;
        float gainRight = 1.0f;
    };
    // Audio thread: how many frames process() can give now, all of them
    // worth sending: the stream's frames while running or fading out; 0 once
    // halted, starved or ended (then marks the end, as process() would).
    std::size_t ready();
    // Audio thread: from now on (or no longer) keep the frames read until
    // forget() lets them go, so that returnTo() can read them again.
    void holdBack(bool on) { ring_.hold(on); }
    Mark mark() const;
    // Audio thread: continues from `mark` (taken since the last rewind and
    // not forgotten): the frames after it are read again, with the volume and
    // run state of now.
    void returnTo(const Mark& mark);
    // Audio thread: frames before `mark` will not be taken back.
    void forget(const Mark& mark) { ring_.release(mark.ringIndex); }
    // Audio thread: how many frames already processed have not been heard
    // yet; playedFrames() counts them as heard as the clock moves on.
    void setQueued(std::int64_t frames);
    // Any thread: how many times the run state or the volume has changed.
    std::uint64_t changes() const { return changes_.load(std::memory_order_acquire); }

    // Rung (from whichever thread makes the change) when the run state or the
    // volume changes or the producer has added frames; a buffering output
    // sets it while open. `ring` must return at once and not call the mixer.
    // Any thread but the audio thread.
    void setDoorbell(void (*ring)(void*), void* context);

    // Any thread: target levels for the left and right channel, 0-100.
    void setVolume(int left, int right);

    // Worker: run (fade in, or continue) or halt (fade out, then silence).
    void setRunning(bool run) {
        run_.store(run, std::memory_order_release);
        changes_.fetch_add(1, std::memory_order_acq_rel);
        ringDoorbell();
    }
    // Worker: the producer has added frames.
    void added() { ringDoorbell(); }
    bool running() const { return run_.load(std::memory_order_acquire); }
    // Any thread: the consumer has faded out and stopped reading the ring.
    bool halted() const { return halted_.load(std::memory_order_acquire); }
    // Any thread: the last frame of the stream has been played (and heard:
    // nothing is queued in a buffering output).
    bool ended() const { return ended_.load(std::memory_order_acquire) && queuedFrames() == 0; }
    // Any thread: the stream frame heard next (the consumer's place less what
    // a buffering output holds).
    std::int64_t playedFrames() const {
        const std::int64_t played = played_.load(std::memory_order_acquire);
        const std::int64_t queued = queuedFrames();
        return played > queued ? played - queued : 0;
    }
    // Any thread: what a buffering output holds that has not been heard, as
    // of now.
    std::int64_t queuedFrames() const;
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
    void ringDoorbell();

    FrameRing& ring_;
    std::mutex doorbellMutex_;  // never taken by the audio thread
    void (*doorbell_)(void*) = nullptr;
    void* doorbellContext_ = nullptr;
    std::atomic<std::int64_t> queued_{0};
    std::atomic<std::int64_t> queuedAt_{0};  // when queued_ was set, steady clock ns
    std::atomic<int> rate_{44100};
    std::atomic<std::uint64_t> changes_{0};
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
