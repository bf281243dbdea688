/*
 * Recognises MIDI data by its leading bytes and turns a whole file into a playable source, parsing
 * it before asking for a synthesizer so that a bad file never causes a SoundFont to be loaded.
 */
#include "platform/audio/midi/midi.h"

#include <cstring>

#include "platform/audio/midi/level.h"
#include "platform/audio/midi/sequencer.h"
#include "platform/audio/midi/smf.h"
#include "platform/audio/midi/synth.h"

namespace velquora::audio::midi {

bool looksLikeMidi(std::span<const std::uint8_t> head) {
    if (head.size() >= 4 && std::memcmp(head.data(), "MThd", 4) == 0) return true;
    // Bytes 4 to 7 of a RIFF file hold its size, so the form type is compared at offset 8.
    return head.size() >= 12 && std::memcmp(head.data(), "RIFF", 4) == 0 &&
           std::memcmp(head.data() + 8, "RMID", 4) == 0;
}

std::unique_ptr<Source> openMidiSource(std::vector<std::uint8_t> file, int sampleRate, std::string* why) {
    std::string ignored;
    if (!why) why = &ignored;
    auto song = sampleRate > 0 && looksLikeMidi(file) ? parseSmf(file) : std::nullopt;
    if (!song) {
        *why = "not a playable MIDI file";
        return nullptr;
    }
    // Swapping with a temporary frees the buffer now; clear() would keep its capacity.
    std::vector<std::uint8_t>().swap(file);  // the song holds all it needs
    auto sink = openSynthSink(sampleRate, why);
    if (!sink) return nullptr;
    return levelled(std::make_unique<Sequencer>(std::move(*song), std::move(sink), sampleRate));
}

}  // namespace velquora::audio::midi
