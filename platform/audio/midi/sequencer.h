// Plays a Song on a synthesizer, sample-accurately: render() splits the
// synthesizer's output at each event's exact frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/audio/midi/smf.h"
#include "platform/audio/base/source.h"

namespace velquora::audio::midi {

// What the sequencer drives. The real one is FluidSynth; tests use a recorder.
class SynthSink {
public:
    virtual ~SynthSink() = default;
    // Silences every voice at once and returns programs, controllers and
    // pitch bend to their power-on values.
    virtual void reset() = 0;
    // A channel message or SysEx (`sysex` is the body without F0/F7).
    virtual void send(const Event& e, std::span<const std::uint8_t> sysex) = 0;
    // Writes `frames` interleaved stereo frames.
    virtual void render(float* out, std::size_t frames) = 0;
    // True when no voice is sounding (effects may still ring).
    virtual bool idle() const = 0;
};

// After the last track ends, render() goes on until the synthesizer has
// fallen silent, for at most kMaxTailMs (the last kFadeMs of which fade out),
// and then returns 0. lengthMs() does not count this tail.
inline constexpr int kMaxTailMs = 2000;
inline constexpr int kFadeMs = 100;
// Below this peak (about -80 dBFS) an idle synthesizer counts as silent.
inline constexpr float kSilence = 1e-4f;

class Sequencer final : public Source {
public:
    Sequencer(Song song, std::unique_ptr<SynthSink> sink, int sampleRate);

    int sampleRate() const override { return rate_; }
    std::size_t render(float* out, std::size_t frames) override;
    // Resets the synthesizer and replays every controller, program, pitch
    // bend, pressure and SysEx before `ms` (no notes), so the next render()
    // continues as if played from the start.
    void seek(std::int64_t ms) override;
    std::int64_t lengthMs() const override { return (song_.lengthUs + 500) / 1000; }

    // The frame at which an event is sent.
    std::int64_t frameOf(std::int64_t us) const;
    std::int64_t positionFrames() const { return pos_; }

private:
    void send(const Event& e);
    std::size_t renderTail(float* out, std::size_t frames);

    Song song_;
    std::unique_ptr<SynthSink> sink_;
    int rate_;
    std::size_t next_ = 0;  // first event not yet sent
    std::int64_t pos_ = 0;  // frames from the start
    std::int64_t endFrame_ = 0;
    std::int64_t tailFrames_ = 0;
    std::int64_t maxTail_ = 0;
    std::int64_t fade_ = 0;
    std::int64_t checkEvery_ = 0;  // tail frames between silence checks
    float tailPeak_ = 0;
    bool ended_ = false;
};

}  // namespace velquora::audio::midi
