// The engine's MIDI synthesizer on Windows: there is none. The engine sends
// MIDI files to the system's synthesizer through MidiOutPlayer instead; only
// an engine made without a MIDI port (the offline render tool) comes here,
// and refuses them.
// Built in place of synth_fluid.cpp where FluidSynth is not available.
#include "platform/audio/midi/synth.h"

namespace velquora::audio::midi {

std::unique_ptr<SynthSink> openSynthSink(int, std::string* why) {
    if (why) *why = "no MIDI synthesizer in this build";
    return nullptr;
}

}  // namespace velquora::audio::midi
