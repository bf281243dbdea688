// Standard MIDI files: recognising them, and the first of MIDI's two routes,
// a Source rendered by the engine's General MIDI synthesizer. The other
// route, the system's synthesizer through a MIDI port, is MidiOutPlayer
// (midiout_player.h); which one a file takes is decided in one place, the
// engine (engine.h), by the platform, and the loader (decode/loader.h)
// reads the file for either.
//
// The file is read by our own lenient reader (smf.h) and played by our own
// sequencer (sequencer.h) on FluidSynth's synthesizer, sample-accurately.
//
// SoundFont: found without configuration (soundfont.h).
// It is loaded on the first openMidiSource(), with samples loaded as
// instruments are chosen. On Linux the synthesizer itself (FluidSynth and the
// libraries it needs) is a module loaded on that first call too (synth.h).
// FluidSynth's log is discarded: nothing is written to stdout or stderr.
// What the synthesizer renders passes a fixed gain and a limiter (level.h)
// on its way to the engine's mixer.
//
// Threads: openMidiSource() is thread-safe and may be called while earlier
// sources still exist, even while one renders on another thread: each source
// owns a synthesizer. Synthesizers are pooled for the process, so when the
// engine destroys the old source before opening the next (the usual case)
// the SoundFont is loaded once per process; a source opened beside a living
// one gets a second synthesizer and loads the SoundFont again. A source is
// then used by one thread at a time (Source contract) and may be destroyed
// on any thread; its synthesizer goes back to the pool reset and silent.
//
// Length and end: lengthMs() is the end of the longest track (its End of
// Track event). After it, render() plays the release of the last notes until
// the synthesizer is silent, at most 2 s (fading out over the last 100 ms),
// then returns 0. seek() cuts every sounding note and restores programs,
// controllers, pitch bend and SysEx state at the target without sounding
// the notes before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/audio/base/source.h"

namespace velquora::audio::midi {

// MIDI files are read whole, on either route; larger ones are refused.
inline constexpr std::size_t kMaxFileBytes = 32u << 20;
// The rate the engine's synthesizer renders MIDI files at.
inline constexpr int kSynthRate = 44100;

// True when `head` (the first bytes of a file, at least 12 when the file has
// them) starts with "MThd" or is a RIFF "RMID" wrapper.
bool looksLikeMidi(std::span<const std::uint8_t> head);

// Builds a source from a whole file. Called on the engine's loader thread,
// never the UI thread: the first call loads the SoundFont and may take a
// while. Returns nullptr when the file is not a playable MIDI file (no MThd
// header or no track), `sampleRate` is outside FluidSynth's 8000..96000, the
// synthesizer cannot be loaded, or no SoundFont can be found; `why` (when
// given) then says which, in one line.
std::unique_ptr<Source> openMidiSource(std::vector<std::uint8_t> file, int sampleRate,
                                       std::string* why = nullptr);

}  // namespace velquora::audio::midi
