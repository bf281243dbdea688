#include "platform/audio/probe.h"

#include <cstring>

#include "platform/audio/midi/midi.h"

namespace velquora::audio {
namespace {

constexpr int kBitrates[2][3][15] = {
    // MPEG-1: layer I, II, III
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
    // MPEG-2 and 2.5: layer I, II, III
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
};
constexpr int kRates[3] = {44100, 48000, 32000};

bool startsWith(std::span<const std::uint8_t> bytes, std::size_t at, const char* magic) {
    const std::size_t n = std::strlen(magic);
    return bytes.size() >= at + n && std::memcmp(bytes.data() + at, magic, n) == 0;
}

bool sameStream(const MpegHeader& a, const MpegHeader& b) {
    return a.version == b.version && a.layer == b.layer && a.sampleRate == b.sampleRate;
}

// Three headers in a row, each where the previous frame ends: a stream that
// starts after some junk. Random data passes this about once in 10^7 files.
bool framesChainAt(std::span<const std::uint8_t> head, std::size_t at) {
    const auto first = parseMpegHeader(head.subspan(at));
    if (!first || first->frameBytes == 0) return false;
    std::size_t pos = at;
    for (int i = 0; i < 2; ++i) {
        pos += static_cast<std::size_t>(first->frameBytes);
        if (pos >= head.size()) return false;
        const auto next = parseMpegHeader(head.subspan(pos));
        if (!next || next->frameBytes == 0 || !sameStream(*first, *next)) return false;
    }
    return true;
}

}  // namespace

std::optional<MpegHeader> parseMpegHeader(std::span<const std::uint8_t> p) {
    if (p.size() < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return std::nullopt;
    const int versionBits = (p[1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
    const int layerBits = (p[1] >> 1) & 3;    // 1: III, 2: II, 3: I
    const int bitrateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 15 || rateIndex == 3) return std::nullopt;

    MpegHeader h;
    h.version = versionBits == 3 ? 10 : versionBits == 2 ? 20 : 25;
    h.layer = 4 - layerBits;
    h.sampleRate = kRates[rateIndex] >> (versionBits == 3 ? 0 : versionBits == 2 ? 1 : 2);
    h.channels = (p[3] >> 6) == 3 ? 1 : 2;
    h.samplesPerFrame = h.layer == 1 ? 384 : (h.layer == 3 && h.version != 10) ? 576 : 1152;
    const int padding = (p[2] >> 1) & 1;
    const int kbps = kBitrates[h.version == 10 ? 0 : 1][h.layer - 1][bitrateIndex];
    if (kbps > 0) {
        if (h.layer == 1) {
            h.frameBytes = (12 * kbps * 1000 / h.sampleRate + padding) * 4;
        } else {
            const int bytesPerSample = h.samplesPerFrame / 8;
            h.frameBytes = bytesPerSample * kbps * 1000 / h.sampleRate + padding;
        }
    }
    return h;
}

Format detectFormat(std::span<const std::uint8_t> head) {
    if (head.empty()) return Format::kNone;
    if (midi::looksLikeMidi(head)) return Format::kMidi;
    if (startsWith(head, 0, "RIFF")) return Format::kNone;  // WAVE and friends
    // An ID3v2 tag ("ID3", version < 0xFF) opens most MP3 files.
    if (startsWith(head, 0, "ID3") && head.size() >= 10 && head[3] != 0xFF && head[4] != 0xFF) {
        return Format::kMp3;
    }
    // Raw MPEG audio, possibly after zero padding.
    std::size_t at = 0;
    while (at < head.size() && head[at] == 0) ++at;
    if (parseMpegHeader(head.subspan(at))) return Format::kMp3;
    // Frames after some other junk: insist on a chain of them.
    for (std::size_t i = at; i + 4 <= head.size(); ++i) {
        if (head[i] == 0xFF && framesChainAt(head, i)) return Format::kMp3;
    }
    return Format::kNone;
}

}  // namespace velquora::audio
