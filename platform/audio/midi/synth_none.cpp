// The engine's MIDI synthesizer on Windows: there is none. MIDI files play on
// the system's synthesizer through MidiOutPlayer instead, so the engine's own
// MIDI source never finds a synthesizer here and leaves such files to it.
// Built in place of synth_fluid.cpp where FluidSynth is not available.
#include "platform/audio/midi/synth.h"

namespace velquora::audio::midi {

std::unique_ptr<SynthSink> openSynthSink(int, std::string* why) {
    if (why) *why = "no MIDI synthesizer in this build";
    return nullptr;
}

}  // namespace velquora::audio::midi
