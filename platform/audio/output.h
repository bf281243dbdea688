// Where the mixer's frames go: the system's audio device, a null device that
// consumes in real time (when no device can be opened), or a manual device
// that a test or an offline tool pulls from.
//
// Threading: every member except ManualOutput::pull() is called by the
// engine's worker only. The mixer runs on the output's own thread (SDL's
// audio thread, the null device's thread) or on the thread calling pull().
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio/mixer.h"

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

// The system's audio device (SDL2 on Linux; WASAPI, or waveOut where it will
// not open, on Windows). Nothing is initialised until open().
std::unique_ptr<Output> makeDeviceOutput(Mixer& mixer);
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
