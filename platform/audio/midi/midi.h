// Standard MIDI files: recognising them and turning one into a Source
// rendered by the General MIDI synthesizer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/audio/source.h"

namespace velquora::audio::midi {

// True when `head` (the first bytes of a file, at least 12 when the file has
// them) starts with "MThd" or is a RIFF "RMID" wrapper.
bool looksLikeMidi(std::span<const std::uint8_t> head);

// Builds a source from a whole file. Called on the engine's loader thread,
// never the UI thread: the first call loads the SoundFont and may take a
// while. Returns nullptr when the file is not a playable MIDI file or no
// SoundFont can be found.
std::unique_ptr<Source> openMidiSource(std::vector<std::uint8_t> file, int sampleRate);

}  // namespace velquora::audio::midi
