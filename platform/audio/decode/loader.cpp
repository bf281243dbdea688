#include "platform/audio/decode/loader.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/audio/decode/decoders.h"
#include "platform/audio/base/file.h"
#include "platform/audio/midi/midi.h"
#include "platform/audio/decode/probe.h"

namespace velquora::audio {

namespace {

// The last `n` bytes of the file (fewer when it is shorter or unreadable).
std::vector<std::uint8_t> tailOf(InputFile& file, std::size_t n) {
    const std::int64_t from = std::max<std::int64_t>(0, file.size() - static_cast<std::int64_t>(n));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.size() - from));
    std::size_t have = 0;
    if (file.seek(from, SEEK_SET) == from) {
        while (have < bytes.size()) {
            const std::int64_t got = file.read(bytes.data() + have, bytes.size() - have);
            if (got <= 0) break;
            have += static_cast<std::size_t>(got);
        }
    }
    bytes.resize(have);
    return bytes;
}

// What the content says, with a look at the end of an Ogg file for a second
// link beyond the head.
Format formatOf(InputFile& file) {
    const std::vector<std::uint8_t> head = file.head(kProbeBytes);
    const Format format = detectFormat(head);
    if (format == Format::kSndfile && oggEndsInAnotherStream(head, tailOf(file, kProbeBytes))) {
        return Format::kOther;
    }
    return format;
}

}  // namespace

Opened openFile(const std::string& path, MidiRoute midiRoute, std::string* why) {
    Opened opened;
    auto file = InputFile::open(path, why);
    if (!file) return opened;
    switch (formatOf(*file)) {
        case Format::kMp3:
            opened.source = openMpg123Source(file, why);
            return opened;
        case Format::kMidi: {
            std::vector<std::uint8_t> bytes;
            if (!file->readAll(midi::kMaxFileBytes, &bytes)) {
                *why = "MIDI file too large or unreadable";
                return opened;
            }
            if (midiRoute == MidiRoute::kPort) {
                opened.midiFile = std::move(bytes);
            } else {
                opened.source = midi::openMidiSource(std::move(bytes), midi::kSynthRate, why);
            }
            return opened;
        }
        case Format::kSndfile: {
            // What libsndfile refuses (a WAV holding MP3 or another codec it
            // lacks, a damaged header) may still be FFmpeg's.
            std::string refused;
            if ((opened.source = openSndfileSource(file, &refused))) return opened;
            if ((opened.source = openFfmpegSource(file, why))) return opened;
            if (!refused.empty()) *why = refused;  // none where the platform has no libsndfile
            break;
        }
        case Format::kOther:
            if ((opened.source = openFfmpegSource(file, why))) return opened;
            break;
        case Format::kNone:
            if (file->size() == 0) {
                *why = "empty file";
                return opened;
            }
            *why = "not an audio file this player knows";
            break;
    }
    // The system's own decoder, where there is one (Windows), for all the
    // rest: it decides by the content and by the name, and opens the file
    // itself (base/file.h). Should it refuse the file too, the reason of
    // ours comes first: it says more than Media Foundation's HRESULT.
    file.reset();
    const std::string ours = *why;
    opened.source = openMediaFoundationSource(path, why);
    if (!opened.source && !ours.empty() && *why != ours) *why = ours + " (" + *why + ")";
    return opened;
}

std::unique_ptr<Source> openSource(const std::string& path, std::string* why) {
    return openFile(path, MidiRoute::kSynth, why).source;
}

}  // namespace velquora::audio
