// Turning a file name into a playable Source.
#pragma once

#include <memory>
#include <string>

#include "platform/audio/base/source.h"

namespace velquora::audio {

// The rate MIDI files are synthesised at.
inline constexpr int kMidiRate = 44100;
// MIDI files are read whole; larger ones are refused.
inline constexpr std::size_t kMidiMaxBytes = 32u << 20;

// Opens `path` (UTF-8), decides its format from its content (probe.h) and
// builds its source: MP3 (libmpg123), MIDI (the sequencer), what libsndfile
// reads (the FFmpeg module when libsndfile refuses the file), and the other
// containers through the FFmpeg module (ffmpeg_source.h); on Windows, whatever
// is neither MP3 nor MIDI through Media Foundation (mediafoundation_source.h).
// Slow (reads and
// scans the file, may load a decoder or a SoundFont): call it on a worker
// thread, never the UI thread. Returns nullptr with a
// one-line reason in `why` when the file cannot be played.
std::unique_ptr<Source> openSource(const std::string& path, std::string* why);

}  // namespace velquora::audio
