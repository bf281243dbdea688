// The engine's own MIDI synthesizer: FluidSynth (synth_fluid.cpp, a module
// loaded on the first MIDI file by synth_dlopen.cpp), or none where it is not
// built (synth_none.cpp: Windows, where MIDI plays on the system's
// synthesizer through MidiOutPlayer): handing out synthesizers, each with
// the first SoundFont that loads (soundfont.h).
//
// Synthesizers are pooled for the process: a sink takes an idle one (or
// builds one and loads the SoundFont into it) and gives it back, reset, when
// destroyed. When one MIDI source is destroyed before the next is opened, the
// SoundFont is therefore loaded once per process; a source opened while
// another still exists gets its own synthesizer, so the two never share state.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/midi/sequencer.h"

namespace velquora::audio::midi {

// A synthesizer at `sampleRate` with the first candidate SoundFont that
// loads; nullptr when none does (always, where there is no synthesizer),
// with a one-line reason in `why` when given: no synthesizer module, or
// FluidSynth not loadable (the loader's own words), or no SoundFont.
// Thread-safe; the first call loads the module and the SoundFont and takes a
// while: never on the UI thread.
std::unique_ptr<SynthSink> openSynthSink(int sampleRate, std::string* why = nullptr);

// Where a synthesizer is a module (Linux): the paths it is looked for at, in
// order, for the executable `exe`: beside it (the build's bin/, a folder the
// program was unpacked to), then the installed layout (bin/ to
// lib/<triplet>/velquora/, fixed at build time); in a build with the tests,
// for an executable inside the build tree, the build's bin/ too.
std::vector<std::filesystem::path> synthModuleCandidates(const std::filesystem::path& exe);
// The same for this executable (/proc/self/exe).
std::vector<std::filesystem::path> synthModuleCandidates();
// Tests: load the module from `path` instead of the candidates ("" goes back
// to them). A module already loaded from elsewhere stays loaded, unused.
void overrideSynthModule(const std::filesystem::path& path);

}  // namespace velquora::audio::midi
