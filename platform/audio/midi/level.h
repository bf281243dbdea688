// The level of the engine's MIDI path, between the synthesizer and the
// mixer: a fixed gain that brings General MIDI songs to the loudness of
// ordinary music, and a limiter that keeps the loudest of them below full
// scale.
//
// Gain structure, from the synthesizer to the device:
//   1. FluidSynth at its own gain 0.2 (synth.gain, set explicitly in
//      synth_fluid.cpp). Real GM songs come out between about -32 and -10
//      LUFS integrated (a piano sonatina lowest, a dense orchestral piece
//      highest), most of them between -26 and -18 LUFS; peaks from -18
//      dBFS to past full scale.
//   2. kMidiGainDb (+6.5 dB) here: the median of a varied set of real GM
//      songs comes to about -16 LUFS with FluidR3_GM and -18 LUFS with
//      TimGM6mb, where ordinary music plays (-20 to -14 LUFS);
//      bench/midi_loudness.sh measures it.
//   3. The limiter here: whatever would then pass kLimiterCeilingDb (-0.5
//      dBFS, sample peak) is brought down smoothly: the gain falls in a
//      straight line over kLimiterLookaheadSeconds before the peak and
//      comes back with kLimiterReleaseSeconds (time constant). Songs that
//      stay below pass untouched, so a dense song is held back on its own
//      instead of every song being played quieter.
//   4. The mixer: the player's volume (the slider's taper, at most unity),
//      so nothing after the limiter raises the level again.
// Windows sends MIDI to the system's synthesizer (MidiOutPlayer), whose
// level is the system's: none of this applies there.
//
// Threading: a Limiter or a levelled source is used by one thread at a time
// (the engine's worker); process(), render() and seek() never allocate,
// lock or touch a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/base/source.h"

namespace velquora::audio::midi {

inline constexpr float kMidiGainDb = 6.5f;
inline constexpr float kLimiterCeilingDb = -0.5f;
inline constexpr double kLimiterLookaheadSeconds = 0.002;
inline constexpr double kLimiterReleaseSeconds = 0.15;

// A stereo-linked look-ahead peak limiter with a gain in front. Its output
// is its input delayed by latency() frames, times `gain`, times a gain
// reduction that is 1 wherever the signal stays below the ceiling.
class Limiter {
public:
    // Allocates its delay line: construct it where allocating is fine.
    Limiter(int sampleRate, float gainDb = kMidiGainDb, float ceilingDb = kLimiterCeilingDb);

    // Replaces `frames` interleaved stereo frames of `io` with what comes
    // out: the input of latency() frames earlier, levelled.
    void process(float* io, std::size_t frames);
    // Empties the delay line (silence) and lets go of any gain reduction.
    void reset();
    std::size_t latency() const { return lookahead_; }
    float ceiling() const { return ceiling_; }

private:
    std::size_t lookahead_;  // L: the delay, and the length of the attack
    float gain_;
    float ceiling_;
    float release_;  // per-frame share of the way back to unity
    // Delay line: the last L input frames (gain applied), `pos_` the oldest.
    std::vector<float> delay_;
    std::size_t pos_ = 0;
    // The gain each frame may have at most (its own need, slowed by the
    // release), `envelope_` the last of them.
    float envelope_ = 1.0f;
    // Running minimum of the last L + 1 of those: a queue of increasing
    // values with the frame counts they came at.
    std::vector<float> minValue_;
    std::vector<std::uint64_t> minFrame_;
    std::size_t minHead_ = 0;
    std::size_t minSize_ = 0;
    // Moving average of the last L minima: the gain applied.
    std::vector<float> boxRing_;
    double boxSum_ = 0.0;
    std::uint64_t frame_ = 0;
};

// `inner` (a MIDI song on the synthesizer) through a Limiter, the delay made
// good: the levelled source starts, seeks and ends on the same frames as
// `inner` and has its length.
std::unique_ptr<Source> levelled(std::unique_ptr<Source> inner);

}  // namespace velquora::audio::midi
