// Turning a file name into what plays it: detection by content (probe.h)
// and the order in which the decoder families (decoders.h) are tried.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/base/source.h"

namespace velquora::audio {

// Where MIDI files go: to the engine's own synthesizer (a Source), or, where
// the synthesizer is the system's (Windows), to a MIDI port, which the
// loader leaves to the caller.
enum class MidiRoute { kSynth, kPort };

// What a file opens as: a source for the mixer, or (MidiRoute::kPort) the
// whole MIDI file for the port; neither when it cannot be played.
struct Opened {
    std::unique_ptr<Source> source;
    std::vector<std::uint8_t> midiFile;
};

// Opens `path` (UTF-8), decides its format from its content and builds its
// source: MP3 (libmpg123), MIDI (the sequencer, or `midiRoute`), what
// libsndfile reads (the FFmpeg module when libsndfile refuses the file), the
// other containers through the FFmpeg module; on Windows, whatever no
// decoder of ours takes through Media Foundation. Slow (reads and scans the
// file, may load a decoder or a SoundFont): call it on a worker thread,
// never the UI thread. Leaves both empty, with a one-line reason in `why`,
// when the file cannot be played.
Opened openFile(const std::string& path, MidiRoute midiRoute, std::string* why);

// openFile() with MIDI on the engine's synthesizer: the source, or nullptr
// and the reason. For the offline tools and the tests.
std::unique_ptr<Source> openSource(const std::string& path, std::string* why);

}  // namespace velquora::audio
