/*
 * Builds test inputs in memory as byte vectors and measures this process's memory. The MIDI
 * builders assemble each track body first, because a chunk states its length ahead of its data.
 * Only the MP3 path touches disk, since encoding goes from one file to another.
 */
#include "tests/hostile/fixtures.h"

#include <unistd.h>

#include <cstring>
#include <fstream>

#include "platform/audio/decode/probe.h"

namespace velquora::hostile {
namespace {

void putBe(Bytes& b, std::uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Seven bits go in a byte, highest group first, with the top bit set on all but the last: 480
// becomes 0x83 0x60. Five bytes hold any 32-bit value, and zero still yields one byte.
void putVlq(Bytes& b, std::uint32_t v) {
    std::uint8_t tmp[5];
    int n = 0;
    do {
        tmp[n++] = v & 0x7F;
        v >>= 7;
    } while (v != 0);
    while (n > 1) b.push_back(tmp[--n] | 0x80);
    b.push_back(tmp[0]);
}

void putChunk(Bytes& b, const char* tag, const Bytes& body) {
    b.insert(b.end(), tag, tag + 4);
    // The length counts the body alone, without the tag or these four bytes.
    putBe(b, static_cast<std::uint32_t>(body.size()), 4);
    b.insert(b.end(), body.begin(), body.end());
}

Bytes midiHeader(int format, int tracks, int division) {
    Bytes body;
    putBe(body, format, 2);
    putBe(body, tracks, 2);
    putBe(body, division, 2);
    Bytes b;
    putChunk(b, "MThd", body);
    return b;
}

}  // namespace

std::uint64_t Random::next() {
    // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

void Random::fill(std::uint8_t* out, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint64_t v = next();
        std::memcpy(out + i, &v, 8);
    }
    // The tail takes a whole draw and drops its spare bytes, so two fills of 4 bytes differ from
    // one fill of 8.
    if (i < n) {
        const std::uint64_t v = next();
        std::memcpy(out + i, &v, n - i);
    }
}

Bytes sineWav(int rate, double seconds, double hz, double amplitude) {
    return support::sineWav(rate, 2, seconds, hz, amplitude);
}

Bytes sineMp3(int rate, double seconds, double hz, double amplitude) {
    // Numbers the files so that a later tone does not overwrite an earlier one.
    static int serial = 0;
    const std::string base = scratchDir() + "/lame-" + std::to_string(++serial);
    writeFile(base + ".wav", sineWav(rate, seconds, hz, amplitude));
    if (!support::encodeMp3(base + ".wav", base + ".mp3", {"--cbr", "-b", "128"})) return {};
    return readFile(base + ".mp3");
}

std::vector<std::size_t> mpegFrames(const Bytes& mp3) {
    std::vector<std::size_t> at;
    std::size_t i = 0;
    // Steps byte by byte to the first four bytes that parse as a header, passing over any leading
    // tag.
    while (i + 4 <= mp3.size() && at.empty()) {
        if (audio::parseMpegHeader(std::span(mp3).subspan(i, 4))) break;
        ++i;
    }
    while (i + 4 <= mp3.size()) {
        const auto header = audio::parseMpegHeader(std::span(mp3).subspan(i, 4));
        // A length of zero would keep the loop in place forever. Only the header has to fit, so a
        // last frame cut short is still listed.
        if (!header || header->frameBytes <= 0) break;
        at.push_back(i);
        i += static_cast<std::size_t>(header->frameBytes);
    }
    return at;
}

Bytes midiWithTracks(int tracks) {
    Bytes b = midiHeader(1, tracks, 480);
    for (int t = 0; t < tracks; ++t) {
        Bytes body;
        // Channel 9, counted from 0, is percussion in General MIDI, so those tracks use channel 0.
        // Track 25 gives 25 % 16 = 9, hence channel 0, starting at tick 1.
        const auto ch = static_cast<std::uint8_t>(t % 16 == 9 ? 0 : t % 16);
        putVlq(body, static_cast<std::uint32_t>(t % 8));
        body.insert(body.end(), {static_cast<std::uint8_t>(0x90 | ch), 60, 64});
        putVlq(body, 480);
        body.insert(body.end(), {static_cast<std::uint8_t>(0x80 | ch), 60, 0});
        putVlq(body, 0);
        body.insert(body.end(), {0xFF, 0x2F, 0x00});
        putChunk(b, "MTrk", body);
    }
    return b;
}

Bytes midiScale(int notes) {
    Bytes body;
    for (int i = 0; i < notes; ++i) {
        // Climbs by semitones and returns to 60 after twelve notes.
        const auto key = static_cast<std::uint8_t>(60 + (i % 12));
        putVlq(body, 0);
        body.insert(body.end(), {0x90, key, 90});
        // 240 ticks is half of the 480-tick quarter set in the header below.
        putVlq(body, 240);
        body.insert(body.end(), {0x80, key, 0});
    }
    putVlq(body, 0);
    body.insert(body.end(), {0xFF, 0x2F, 0x00});
    Bytes b = midiHeader(0, 1, 480);
    putChunk(b, "MTrk", body);
    return b;
}

std::int64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    // Counts are in pages; an unreadable file leaves 0.
    std::int64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

}  // namespace velquora::hostile
