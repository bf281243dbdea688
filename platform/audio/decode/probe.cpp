#include "platform/audio/decode/probe.h"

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

bool startsWithBytes(std::span<const std::uint8_t> bytes, std::size_t at,
                     std::span<const std::uint8_t> magic) {
    return bytes.size() >= at + magic.size() &&
           std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

// One Ogg page at `at`: where the next starts, whether it opens a stream, and
// where its first packet starts. nullopt when no whole page header is there.
struct OggPage {
    bool beginsStream = false;
    std::size_t packet = 0;  // offset of the first packet's first byte
    std::size_t next = 0;    // offset of the next page
};

std::optional<OggPage> oggPageAt(std::span<const std::uint8_t> head, std::size_t at) {
    if (!startsWith(head, at, "OggS") || head.size() < at + 27) return std::nullopt;
    const std::size_t segments = head[at + 26];
    if (head.size() < at + 27 + segments) return std::nullopt;
    OggPage page;
    page.beginsStream = (head[at + 5] & 0x02) != 0;
    page.packet = at + 27 + segments;
    page.next = page.packet;
    for (std::size_t i = 0; i < segments; ++i) page.next += head[at + 27 + i];
    return page;
}

// Ogg: one stream that libsndfile decodes (Vorbis, Opus, FLAC) is its; a
// second stream opening anywhere in the head (chained or multiplexed: it
// would read only the first) and every other codec go to the other family.
Format oggFormat(std::span<const std::uint8_t> head) {
    const auto first = oggPageAt(head, 0);
    if (!first) return Format::kOther;
    for (auto page = oggPageAt(head, first->next); page; page = oggPageAt(head, page->next)) {
        if (page->beginsStream) return Format::kOther;
    }
    const std::size_t p = first->packet;
    if (startsWith(head, p, "\x01vorbis") || startsWith(head, p, "OpusHead") ||
        startsWith(head, p, "\177FLAC")) {
        return Format::kSndfile;
    }
    return Format::kOther;
}

// An ADTS header (sync 0xFFF, layer 00) at `at`: its frame's length, or 0.
std::size_t adtsFrameAt(std::span<const std::uint8_t> head, std::size_t at) {
    if (head.size() < at + 7) return 0;
    const std::uint8_t* p = head.data() + at;
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return 0;
    if (((p[2] >> 2) & 0x0F) >= 13) return 0;  // sampling frequency index
    const std::size_t length = (std::size_t{p[3] & 3u} << 11) | (std::size_t{p[4]} << 3) | (p[5] >> 5);
    return length >= 7 ? length : 0;
}

// Three ADTS frames in a row, or frames up to the very end of a short file.
bool adtsChainAt(std::span<const std::uint8_t> head, std::size_t at) {
    for (int i = 0; i < 3; ++i) {
        const std::size_t length = adtsFrameAt(head, at);
        if (length == 0) return false;
        at += length;
        if (at == head.size() && head.size() < kProbeBytes) return true;
    }
    return true;
}

// A LOAS header (AudioSyncStream: sync 0x2B7 in 11 bits, then a 13-bit
// length) at `at`: its frame's length, or 0.
std::size_t loasFrameAt(std::span<const std::uint8_t> head, std::size_t at) {
    if (head.size() < at + 3) return 0;
    const std::uint8_t* p = head.data() + at;
    if (p[0] != 0x56 || (p[1] & 0xE0) != 0xE0) return 0;
    const std::size_t length = (std::size_t{p[1] & 0x1Fu} << 8) | p[2];
    return length > 0 ? 3 + length : 0;
}

// Three LOAS frames in a row, or frames up to the very end of a short file.
bool loasChainAt(std::span<const std::uint8_t> head, std::size_t at) {
    for (int i = 0; i < 3; ++i) {
        const std::size_t length = loasFrameAt(head, at);
        if (length == 0) return false;
        at += length;
        if (at == head.size() && head.size() < kProbeBytes) return true;
    }
    return true;
}

// Westwood's AUD has no signature at the start: its header (rate, sizes,
// flags, codec 1 or 99) is followed by the first chunk's, whose id is
// 0x0000DEAF.
bool westwoodAud(std::span<const std::uint8_t> head) {
    if (head.size() < 20) return false;
    const unsigned rate = head[0] | (unsigned{head[1]} << 8);
    return rate >= 4000 && rate <= 48000 && (head[10] & ~3u) == 0 && (head[11] == 1 || head[11] == 99) &&
           head[16] == 0xAF && head[17] == 0xDE && head[18] == 0 && head[19] == 0;
}

// The formats known by a signature at the very start, whatever follows.
std::optional<Format> bySignature(std::span<const std::uint8_t> head) {
    static constexpr std::uint8_t kW64[] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                            0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    static constexpr std::uint8_t kAsf[] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                            0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    static constexpr std::uint8_t kEbml[] = {0x1A, 0x45, 0xDF, 0xA3};
    static constexpr std::uint8_t kAc3[] = {0x0B, 0x77};
    // DTS's sync word in its four forms: 16-bit words big- or little-endian,
    // 14 bits in 16 (as on a CD) big- or little-endian.
    static constexpr std::uint8_t kDts[][4] = {{0x7F, 0xFE, 0x80, 0x01},
                                               {0xFE, 0x7F, 0x01, 0x80},
                                               {0x1F, 0xFF, 0xE8, 0x00},
                                               {0xFF, 0x1F, 0x00, 0xE8}};
    // TrueHD's major sync, after the first access unit's 4-byte header.
    static constexpr std::uint8_t kTrueHd[] = {0xF8, 0x72, 0x6F, 0xBA};
    // An IEC 61937 burst's preamble (Pa, Pb as 16-bit little-endian words):
    // AC-3, DTS or AAC as sent over S/PDIF, written to a file.
    static constexpr std::uint8_t kSpdif[] = {0x72, 0xF8, 0x1F, 0x4E};
    if (startsWith(head, 0, "RIFF") || startsWith(head, 0, "RIFX") || startsWith(head, 0, "RF64")) {
        // xWMA (WMA packets in RIFF) is FFmpeg's; other RIFF forms (AVI, CD
        // audio tracks, ...) are not music files.
        if (startsWith(head, 0, "RIFF") && startsWith(head, 8, "XWMA")) return Format::kOther;
        return startsWith(head, 8, "WAVE") ? Format::kSndfile : Format::kNone;
    }
    if (startsWith(head, 0, "FORM")) {
        if (startsWith(head, 8, "AIFF") || startsWith(head, 8, "AIFC")) return Format::kSndfile;
        // Amiga's 8SVX, 16SV and MAUD are FFmpeg's (libsndfile reads a
        // stereo 8SVX as one channel after the other); other IFF forms
        // (pictures, text) are not sound.
        return startsWith(head, 8, "8SVX") || startsWith(head, 8, "16SV") || startsWith(head, 8, "MAUD")
                   ? Format::kOther
                   : Format::kNone;
    }
    if (startsWithBytes(head, 0, kW64) || startsWith(head, 0, "fLaC") || startsWith(head, 0, ".snd") ||
        startsWith(head, 0, "dns.") || startsWith(head, 0, "Creative Voice File\x1A") ||
        startsWith(head, 0, "caff")) {
        return Format::kSndfile;
    }
    if (startsWith(head, 0, "OggS")) return oggFormat(head);
    if (startsWith(head, 4, "ftyp") || startsWith(head, 4, "moov") || startsWithBytes(head, 0, kAsf) ||
        startsWith(head, 0, "MAC ") || startsWith(head, 0, "wvpk") || startsWith(head, 0, "MPCK") ||
        startsWith(head, 0, "MP+") || startsWith(head, 0, "TTA1") || startsWith(head, 0, "DSD ") ||
        startsWith(head, 0, "FRM8") || startsWithBytes(head, 0, kEbml) || startsWithBytes(head, 0, kAc3) ||
        startsWith(head, 0, "tBaK") || startsWith(head, 0, "ajkg") || startsWith(head, 0, "#!AMR\n") ||
        startsWith(head, 0, "#!AMR-WB\n") || startsWithBytes(head, 4, kTrueHd) ||
        startsWithBytes(head, 0, kSpdif) || westwoodAud(head)) {
        return Format::kOther;
    }
    for (const auto& sync : kDts) {
        if (startsWithBytes(head, 0, sync)) return Format::kOther;
    }
    return std::nullopt;
}

// Where the ID3v2 tags at the start end (0 when there is none); past the head
// when a tag is longer than it.
std::size_t afterId3Tags(std::span<const std::uint8_t> head) {
    std::size_t at = 0;
    // A few tags in a row at most: some taggers add one in front of another.
    for (int i = 0; i < 4; ++i) {
        if (!startsWith(head, at, "ID3") || head.size() < at + 10 || head[at + 3] == 0xFF ||
            head[at + 4] == 0xFF) {
            break;
        }
        const std::uint8_t* p = head.data() + at;
        if (((p[6] | p[7] | p[8] | p[9]) & 0x80) != 0) break;  // not a syncsafe size
        const std::size_t size =
            (std::size_t{p[6]} << 21) | (std::size_t{p[7]} << 14) | (std::size_t{p[8]} << 7) | p[9];
        at += 10 + size + ((p[5] & 0x10) != 0 ? 10 : 0);
    }
    return at;
}

}  // namespace

bool oggEndsInAnotherStream(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) {
    if (!startsWith(head, 0, "OggS") || head.size() < 18) return false;
    // The last whole page header in the tail: its capture pattern, version 0,
    // and a serial number (bytes 14-17) to compare with the first page's.
    for (std::size_t at = tail.size() >= 27 ? tail.size() - 27 + 1 : 0; at-- > 0;) {
        if (!startsWith(tail, at, "OggS") || tail[at + 4] != 0 || (tail[at + 5] & ~7) != 0) continue;
        return std::memcmp(tail.data() + at + 14, head.data() + 14, 4) != 0;
    }
    return false;
}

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
    if (const auto format = bySignature(head)) return *format;
    // An ID3v2 tag ("ID3", version < 0xFF) opens most MP3 files, and some
    // FLAC, Monkey's Audio, TTA and AAC files: what follows it decides.
    if (startsWith(head, 0, "ID3") && head.size() >= 10 && head[3] != 0xFF && head[4] != 0xFF) {
        const std::size_t after = afterId3Tags(head);
        if (after > 0 && after < head.size()) {
            const auto rest = head.subspan(after);
            // libsndfile skips the tag in front of FLAC; in front of WAV or
            // AIFF it loses as many frames at the end, Ogg it refuses.
            const auto format = bySignature(rest);
            if (format == Format::kSndfile)
                return startsWith(rest, 0, "fLaC") ? Format::kSndfile : Format::kOther;
            if (format && *format != Format::kNone) return *format;
            if (adtsChainAt(rest, 0) || loasChainAt(rest, 0)) return Format::kOther;
        }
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
    // AAC in ADTS frames (layer 00, which no MPEG audio header has), or in
    // LOAS frames.
    if (adtsChainAt(head, at) || loasChainAt(head, at)) return Format::kOther;
    return Format::kNone;
}

}  // namespace velquora::audio
