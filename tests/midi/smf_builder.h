// Builds Standard MIDI Files byte by byte for the tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace velquora::audio::midi::test {

using Bytes = std::vector<std::uint8_t>;

// Splits the value into 7-bit groups, lowest first, then writes them highest first with the top
// bit set on all but the last. 480 becomes 0x83 0x60. The loop body runs before its test, so 0
// still gives one byte.
inline void putVlq(Bytes& b, std::uint32_t v) {
    // Five groups of 7 bits are enough for any 32-bit value.
    std::uint8_t tmp[5];
    int n = 0;
    do {
        tmp[n++] = v & 0x7F;
        v >>= 7;
    } while (v);
    while (n > 1) b.push_back(tmp[--n] | 0x80);
    b.push_back(tmp[0]);
}

// Writes the low `bytes` bytes, highest first, and drops the rest: 480 in two bytes is 0x01 0xE0.
inline void putBe(Bytes& b, std::uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
}

// RIFF sizes are little-endian, unlike those in MIDI chunks.
inline void putLe(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
}

// One track's events; every event starts with its delta time.
class Track {
public:
    // Appends the bytes unchecked, so tests can leave out the status byte or write broken events.
    Track& raw(std::uint32_t delta, std::initializer_list<std::uint8_t> bytes) {
        putVlq(b_, delta);
        b_.insert(b_.end(), bytes);
        return *this;
    }
    // The channel is OR-ed into the status byte unmasked, so it must be 0 to 15.
    Track& on(std::uint32_t delta, int ch, int key, int vel = 100) {
        return raw(delta, {std::uint8_t(0x90 | ch), std::uint8_t(key), std::uint8_t(vel)});
    }
    // Release velocity is fixed at 64, which the expected events rely on.
    Track& off(std::uint32_t delta, int ch, int key) {
        return raw(delta, {std::uint8_t(0x80 | ch), std::uint8_t(key), 0x40});
    }
    Track& program(std::uint32_t delta, int ch, int prog) {
        return raw(delta, {std::uint8_t(0xC0 | ch), std::uint8_t(prog)});
    }
    Track& cc(std::uint32_t delta, int ch, int num, int val) {
        return raw(delta, {std::uint8_t(0xB0 | ch), std::uint8_t(num), std::uint8_t(val)});
    }
    // The tempo field has three bytes, so bits above 24 are lost. 250000 is written as 03 D0 90.
    Track& tempo(std::uint32_t delta, std::uint32_t usPerQuarter) {
        return raw(delta, {0xFF, 0x51, 0x03, std::uint8_t(usPerQuarter >> 16),
                           std::uint8_t(usPerQuarter >> 8), std::uint8_t(usPerQuarter)});
    }
    Track& text(std::uint32_t delta, std::string_view s) {
        putVlq(b_, delta);
        b_.push_back(0xFF);
        b_.push_back(0x01);
        putVlq(b_, std::uint32_t(s.size()));
        b_.insert(b_.end(), s.begin(), s.end());
        return *this;
    }
    // F0 <len> body F7
    Track& sysex(std::uint32_t delta, std::initializer_list<std::uint8_t> body) {
        putVlq(b_, delta);
        b_.push_back(0xF0);
        // The length includes the closing F7: a four-byte body is declared as 5.
        putVlq(b_, std::uint32_t(body.size() + 1));
        b_.insert(b_.end(), body);
        b_.push_back(0xF7);
        return *this;
    }
    // Not added automatically, so a test can build a track without it. A non-zero delta makes the
    // track outlast its last event.
    Track& end(std::uint32_t delta = 0) { return raw(delta, {0xFF, 0x2F, 0x00}); }

    const Bytes& bytes() const { return b_; }

private:
    Bytes b_;
};

// UINT32_MAX stands for the real body size; any other value is written as given, even if it
// contradicts the body.
inline Bytes chunk(std::string_view tag, const Bytes& body, std::uint32_t declaredSize = UINT32_MAX) {
    Bytes b(tag.begin(), tag.end());
    putBe(b, declaredSize == UINT32_MAX ? std::uint32_t(body.size()) : declaredSize, 4);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// The track count is not checked against what follows. A division with its top bit set selects
// SMPTE timing.
inline Bytes header(int format, int tracks, std::uint16_t division) {
    Bytes body;
    putBe(body, format, 2);
    putBe(body, tracks, 2);
    putBe(body, division, 2);
    return chunk("MThd", body);
}

inline Bytes smf(int format, std::uint16_t division, std::initializer_list<Track> tracks) {
    Bytes b = header(format, int(tracks.size()), division);
    for (const auto& t : tracks) {
        const Bytes c = chunk("MTrk", t.bytes());
        b.insert(b.end(), c.begin(), c.end());
    }
    return b;
}

// The left operand is taken by value, so a caller that moves it in appends to the existing buffer
// instead of copying it.
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A RIFF RMID file holding `midi`, after an odd-sized chunk that needs padding.
inline Bytes rmid(const Bytes& midi) {
    Bytes body{'R', 'M', 'I', 'D'};
    // Five bytes long; the size field says 5 and leaves out the pad byte.
    const Bytes info{'I', 'N', 'F', 'O', 'x'};
    body.insert(body.end(), {'L', 'I', 'S', 'T'});
    putLe(body, std::uint32_t(info.size()));
    body.insert(body.end(), info.begin(), info.end());
    body.push_back(0);  // pad to even
    body.insert(body.end(), {'d', 'a', 't', 'a'});
    putLe(body, std::uint32_t(midi.size()));
    body.insert(body.end(), midi.begin(), midi.end());
    Bytes b{'R', 'I', 'F', 'F'};
    // Counts everything after this field, beginning with the RMID tag.
    putLe(b, std::uint32_t(body.size()));
    return b + body;
}

}  // namespace velquora::audio::midi::test
