// The FluidSynth synthesizer as a module of its own (velquora-synth-fluid.so,
// built from synth_fluid.cpp): FluidSynth and the thirty-odd libraries it
// pulls in (glib, libsndfile, FLAC, Vorbis, Opus, JACK, ...) are mapped only
// when the first MIDI file is opened, not at program start.
// synth_dlopen.cpp finds the module and loads it; this header is the one
// thing the two sides share. They are built together from one tree, so the
// C++ types below cross the boundary as they are; the version guards against
// a module left over from another build.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/midi/sequencer.h"

namespace velquora::audio::midi {

inline constexpr int kSynthModuleVersion = 1;
inline constexpr char kSynthModuleFile[] = "velquora-synth-fluid.so";
inline constexpr char kSynthModuleEntry[] = "velquora_synth_module";

struct SynthModule {
    int version;  // kSynthModuleVersion
    // A synthesizer at `sampleRate` with the first of `fonts` that loads;
    // nullptr with a one-line reason in `why` otherwise. Thread-safe.
    std::unique_ptr<SynthSink> (*open)(int sampleRate, const std::vector<std::filesystem::path>& fonts,
                                       std::string* why);
};

// The module's one exported symbol (kSynthModuleEntry).
using SynthModuleEntry = const SynthModule* (*)();

}  // namespace velquora::audio::midi
