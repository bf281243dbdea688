// The engine's sound output over its lifetime: which output the mixer plays
// into, opened when playback starts, reopened after a loss or a change of
// rate, let go a while after playback stops, and the null device (a clock
// that consumes frames in real time) whenever no real device opens. The
// real device is tried again on every start.
//
// Threading: the engine's worker only. The mixer runs on the output's own
// thread (or on whoever pulls a manual output).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/output.h"

namespace velquora::audio {

// Where the sound goes.
enum class OutputMode {
    kDevice,  // the system's audio device; the null device when none opens
    kNull,    // the null device only
    kManual,  // nothing runs by itself: the caller pulls (ManualOutput)
};

class Device {
public:
    using Clock = std::chrono::steady_clock;
    // How long a stopped output stays open for a quick restart; a paused SDL
    // device still runs its thread, so it is let go after that.
    static constexpr auto kCloseAfterIdle = std::chrono::seconds(1);

    Device(Mixer& mixer, OutputMode mode);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Has an output open at `rate` and calling the mixer. An open output is
    // kept unless it was lost, has another rate, or is the null device that
    // stood in for a real one (then the real one is tried again).
    void start(int rate);
    // Stops calling the mixer: once it returns, no call is in progress and
    // none follows. The output stays open for a while (closeWhenIdle()).
    void stop();
    // While started: a device that went away is replaced by a new one (or by
    // the null device); the mixer keeps its place, so playback continues
    // where the old device stopped.
    void keepAlive();
    // While stopped: closes the output once it has stood idle for
    // kCloseAfterIdle. Returns when to call again; nullopt when nothing is
    // left to close.
    std::optional<Clock::time_point> closeWhenIdle();
    // Stops and closes whatever is open.
    void close();

    // The output in use: "sdl:<driver>", "wasapi:<n>ms", "waveout", "null",
    // "manual"; "" before the first start.
    std::string name() const { return name_; }
    // Why the system's device last failed to open or went away ("" while it
    // never has): the audio library's own words, or the failing call and its
    // result code on Windows. Kept for diagnostics and tests, never printed.
    std::string lastError() const { return error_; }

    // The output a manual engine pulls; nullptr in the other modes.
    ManualOutput* manual() const { return manual_.get(); }

private:
    void open(int rate);
    void closeOutput();

    Mixer& mixer_;
    const OutputMode mode_;
    std::unique_ptr<ManualOutput> manual_;
    std::unique_ptr<Output> owned_;
    Output* out_ = nullptr;
    bool open_ = false;
    bool running_ = false;
    bool onFallback_ = false;  // the null device stands in for the real one
    int rate_ = 0;
    Clock::time_point idleSince_;
    std::string name_;
    std::string error_;
};

}  // namespace velquora::audio
