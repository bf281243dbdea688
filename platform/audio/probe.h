// Deciding what a file holds from its first bytes, never from its name.
//
// Threading: pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace velquora::audio {

// How many bytes of a file detectFormat() wants to see.
inline constexpr std::size_t kProbeBytes = 64 * 1024;

enum class Format { kNone, kMp3, kMidi };

// Decides from the start of a file (up to kProbeBytes): ID3v2 or MPEG audio
// frames -> kMp3; what the MIDI reader recognises (MThd, RIFF RMID) -> kMidi;
// anything else, RIFF/WAVE included, -> kNone.
Format detectFormat(std::span<const std::uint8_t> head);

// One MPEG audio frame header.
struct MpegHeader {
    int version = 0;  // 10 = MPEG-1, 20 = MPEG-2, 25 = MPEG-2.5
    int layer = 0;    // 1, 2 or 3
    int sampleRate = 0;
    int channels = 0;         // 1 or 2
    int samplesPerFrame = 0;  // per channel
    int frameBytes = 0;       // 0 for free format (the size is not in the header)
};

// Reads the 4-byte header at `p`; nullopt when they are not a valid header.
std::optional<MpegHeader> parseMpegHeader(std::span<const std::uint8_t> p);

}  // namespace velquora::audio
