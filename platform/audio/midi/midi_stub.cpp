// Placeholder until the sequencer lands.
#include "platform/audio/midi/midi.h"

namespace velquora::audio::midi {
bool looksLikeMidi(std::span<const std::uint8_t>) { return false; }
std::unique_ptr<Source> openMidiSource(std::vector<std::uint8_t>, int) { return nullptr; }
}  // namespace velquora::audio::midi
