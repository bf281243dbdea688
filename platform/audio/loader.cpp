#include "platform/audio/loader.h"

#include <vector>

#include "platform/audio/file.h"
#include "platform/audio/midi/midi.h"
#include "platform/audio/mp3.h"
#include "platform/audio/probe.h"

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
        case Format::kNone:
            break;
    }
    *why = file->size() == 0 ? "empty file" : "neither MP3 nor MIDI";
    return nullptr;
}

}  // namespace velquora::audio
