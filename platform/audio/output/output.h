// Where the mixer's frames go: the system's audio device, a null output that
// consumes in real time (when no device can be opened), or a manual device
// that a test or an offline tool pulls from.
//
// Threading: an output's members are called by one thread at a time: the
// engine's worker (null, manual), or the output keeper's own thread (the
// system's device); ManualOutput::pull() by whoever pulls. The mixer runs on
// the output's own thread (SDL's audio thread, the null output's thread) or
// on the thread calling pull().
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio/output/mixer.h"

namespace velquora::audio {

class Output {
public:
    virtual ~Output() = default;
    // Opens a float stereo stream at `rate`, halted. False when it cannot.
    virtual bool open(int rate) = 0;
    virtual void close() = 0;
    // Starts or stops calling the mixer. Once setRunning(false) has returned
    // no call of the mixer is in progress.
    virtual void setRunning(bool run) = 0;
    // True once an open device has gone away (unplugged, server gone).
    virtual bool lost() const { return false; }
    virtual std::string name() const = 0;
    // Why the last open() failed or the device went away, as the audio
    // library put it ("" when nothing failed). Never printed.
    virtual std::string lastError() const { return {}; }
};

// What a device output calls for its frames: the mixer, behind a gate. Once
// the output keeper has given up on an output (a call into the audio library
// that never returned) it shuts the gate, and whatever that output does later
// never reaches the mixer again. It also counts the calls, so that a device
// that has stopped calling back can be told from one that plays.
class Feed {
public:
    explicit Feed(Mixer& mixer) : mixer_(mixer) {}
    // The output's thread, as Mixer::process(); silence once shut.
    std::size_t process(float* out, std::size_t frames);
    // Any thread: once it returns, no call is in progress in the mixer and
    // none follows. Waits only for a call already in the mixer, which never
    // blocks.
    void shut();
    // Any thread: how many times process() has been called (or tick(): a
    // buffering output that the sound server has called on without asking
    // for frames).
    std::uint64_t calls() const { return calls_.load(std::memory_order_relaxed); }
    void tick() { calls_.fetch_add(1, std::memory_order_relaxed); }

    // For an output that buffers deeply (see Mixer): the mixer's members of
    // the same names, behind the same gate; once shut they do nothing
    // (ready() is 0). The output's thread, except setDoorbell() (its open and
    // close) and changes() (any thread).
    std::size_t ready();
    Mixer::Mark mark();
    void returnTo(const Mixer::Mark& mark);
    void forget(const Mixer::Mark& mark);
    void holdBack(bool on);
    void setQueued(std::int64_t frames);
    std::uint64_t changes() const { return mixer_.changes(); }
    void setDoorbell(void (*ring)(void*), void* context);

private:
    // Runs `f` on the mixer unless the gate is shut.
    template <typename F>
    bool through(F f);

    Mixer& mixer_;
    std::atomic<bool> open_{true};
    std::atomic<int> busy_{0};
    std::atomic<std::uint64_t> calls_{0};
    bool holding_ = false;  // the output's, then shut()'s once it has returned
};

// Makes the system's audio device output, feeding from `feed`; the device
// object calls it (and every member of what it returns) on a thread of its
// own. Tests pass their own to the engine to make a device hang or fail.
using OutputFactory = std::function<std::unique_ptr<Output>(Feed& feed)>;

// The system's audio device (SDL2 on Linux; WASAPI, or waveOut where it will
// not open, on Windows). Nothing is initialised until open().
std::unique_ptr<Output> makeDeviceOutput(Feed& feed);
// A device that plays into silence at the pace of the clock.
std::unique_ptr<Output> makeNullOutput(Mixer& mixer);

// A device driven by whoever calls pull().
class ManualOutput final : public Output {
public:
    explicit ManualOutput(Mixer& mixer) : mixer_(mixer) {}
    bool open(int) override { return true; }
    void close() override { setRunning(false); }
    void setRunning(bool run) override {
        std::lock_guard lock(mutex_);
        running_ = run;
    }
    std::string name() const override { return "manual"; }
    // Any one thread: fills `frames` frames; returns how many came from the
    // stream (silence while halted).
    std::size_t pull(float* out, std::size_t frames);

private:
    Mixer& mixer_;
    std::mutex mutex_;
    bool running_ = false;
};

}  // namespace velquora::audio
