/*
 * Chooses a decoder from a file's leading bytes, not its name, and returns the source that decoder
 * opens. MP3 and libsndfile take over the open file, MIDI gets its bytes in memory, and FFmpeg
 * gets the path. A null result means no source could be opened.
 */
#include "platform/audio/loader.h"

#include <vector>

#include "platform/audio/ffmpeg_source.h"
#include "platform/audio/file.h"
#include "platform/audio/midi/midi.h"
#include "platform/audio/mp3.h"
#include "platform/audio/probe.h"
#include "platform/audio/sndfile_source.h"

namespace velquora::audio {

std::unique_ptr<Source> openSource(const std::string& path, std::string* why) {
    auto file = InputFile::open(path, why);
    if (!file) return nullptr;
    switch (detectFormat(file->head(kProbeBytes))) {
        case Format::kMp3:
            return openMp3Source(std::move(file), why);
        case Format::kMidi: {
            std::vector<std::uint8_t> bytes;
            if (!file->readAll(kMidiMaxBytes, &bytes)) {
                *why = "MIDI file too large or unreadable";
                return nullptr;
            }
            return midi::openMidiSource(std::move(bytes), kMidiRate, why);
        }
        case Format::kSndfile: {
            // What libsndfile refuses (a WAV holding MP3 or another codec it
            // lacks, a damaged header) may still be FFmpeg's.
            std::string refused;
            // This moves the file away even on refusal, so the FFmpeg attempt starts again from
            // the path.
            if (auto source = openSndfileSource(std::move(file), &refused)) return source;
            // If both refuse, libsndfile's reason overwrites FFmpeg's.
            if (auto source = openFfmpegSource(path, why)) return source;
            *why = refused;
            return nullptr;
        }
        case Format::kOther:
            return openFfmpegSource(path, why);
        // The other cases return, so the file is still held when its size is read below.
        case Format::kNone:
            break;
    }
    *why = file->size() == 0 ? "empty file" : "not an audio file this player knows";
    return nullptr;
}

}  // namespace velquora::audio
