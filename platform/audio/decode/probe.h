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

enum class Format {
    kNone,
    kMp3,
    kMidi,
    // What libsndfile reads: WAV (RIFF, RIFX, RF64), W64, AIFF/AIFF-C, AU,
    // VOC, CAF, FLAC, and Ogg holding one Vorbis, Opus or FLAC stream.
    kSndfile,
    // Other containers, for the FFmpeg decoder module: MP4/M4A/3GP, ASF/WMA,
    // xWMA, Monkey's Audio, WavPack, Musepack, TTA, TAK, Shorten, DSF,
    // DSDIFF, Matroska/WebM, AC-3/E-AC-3, DTS, TrueHD, IEC 61937 bursts, AMR,
    // Westwood AUD, Amiga 8SVX/16SV/MAUD, AAC in ADTS or LOAS, Ogg holding anything else or
    // more than one stream.
    kOther,
};

// Decides from the start of a file (up to kProbeBytes), in this order: what
// the MIDI reader recognises (MThd, RIFF RMID) -> kMidi; an unambiguous
// signature at the start -> kSndfile or kOther; an ID3v2 tag -> what follows
// it when that has such a signature or is ADTS or LOAS (kOther, but for
// FLAC), else kMp3; MPEG audio frames (at the start after zero padding, or a
// chain of three) -> kMp3; a chain of ADTS or LOAS frames -> kOther;
// anything else -> kNone.
Format detectFormat(std::span<const std::uint8_t> head);

// An Ogg file whose head detectFormat() gave to libsndfile, looked at from
// its end (`tail`: up to its last kProbeBytes): true when its last page
// belongs to another stream than its first, i.e. a chained file whose second
// link starts beyond the head (libsndfile would play only the first link).
bool oggEndsInAnotherStream(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail);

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
