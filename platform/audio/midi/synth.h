// The engine's own MIDI synthesizer: FluidSynth (synth_fluid.cpp), or none
// where it is not built (synth_none.cpp: Windows, where MIDI plays on the
// system's synthesizer through MidiOutPlayer). Finding a SoundFont, and
// handing out synthesizers.
//
// Synthesizers are pooled for the process: a sink takes an idle one (or
// builds one and loads the SoundFont into it) and gives it back, reset, when
// destroyed. When one MIDI source is destroyed before the next is opened, the
// SoundFont is therefore loaded once per process; a source opened while
// another still exists gets its own synthesizer, so the two never share state.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "platform/audio/midi/sequencer.h"

namespace velquora::audio::midi {

// SoundFonts to try, best first, among the files that exist: beside the
// executable `default.sf2`, then any other *.sf2 there (by name); then
// `systemFiles` in order; then any *.sf2 in `systemDirs` (by name).
std::vector<std::filesystem::path> soundFontCandidates(const std::filesystem::path& exeDir,
                                                       std::span<const std::filesystem::path> systemFiles,
                                                       std::span<const std::filesystem::path> systemDirs);
// The same with this executable's folder and the usual system places.
std::vector<std::filesystem::path> soundFontCandidates();

// A synthesizer at `sampleRate` with the first candidate SoundFont that
// loads; nullptr when none does (always, where there is no synthesizer).
// Thread-safe; may take a while the first time.
std::unique_ptr<SynthSink> openSynthSink(int sampleRate);

}  // namespace velquora::audio::midi
