/*
 * Turns the bytes of a MIDI file into a Song in passes. Each track is read in turn into one shared
 * event list that carries absolute ticks, with SysEx bodies set aside in a byte pool; the list is
 * put in tick order where tracks overlap, and a single walk then replaces ticks with microseconds.
 * Tempo changes travel through the list as events with an internal status, so that the walk meets
 * them in order and can change its rate there; they are erased before the song is returned.
 */
#include "platform/audio/midi/smf.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace velquora::audio::midi {
namespace {

// Cannot clash with a stored event: channel messages end at 0xEF and kSysEx is 0xF0.
constexpr std::uint8_t kTempo = 0xFF;  // internal: a tempo change, value = microseconds per quarter
constexpr std::uint32_t kDefaultTempo = 500000;

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}
bool tagIs(const std::uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

// Reads one track into the song; each event carries its absolute tick in timeUs for now.
class TrackReader {
public:
    TrackReader(std::span<const std::uint8_t> data, std::int64_t startTick, Song& song)
        : p_(data.data()), end_(data.data() + data.size()), tick_(startTick), song_(song) {}

    // Returns the tick at which the track ends.
    std::int64_t read() {
        while (p_ < end_) {
            std::uint32_t delta;
            if (!vlq(delta)) break;
            // The delta counts even if the event after it is dropped or skipped, so later events
            // keep their place and the returned end tick includes it.
            tick_ += delta;
            if (p_ >= end_) break;
            if (*p_ < 0x80 && running_ == 0) {
                // Data bytes with no status to run on: skip to the next status byte.
                while (p_ < end_ && *p_ < 0x80) ++p_;
                if (p_ >= end_) break;
            }
            const std::uint8_t b = *p_;
            if (b == 0xFF) {
                ++p_;
                if (!meta()) break;
            } else if (b == 0xF0 || b == 0xF7) {
                ++p_;
                if (!sysex(b)) break;
            } else if (b > 0xF0) {
                // Not valid in a file; skip it with the data bytes it would carry on the wire.
                ++p_;
                const int n = b == 0xF2 ? 2 : (b == 0xF1 || b == 0xF3) ? 1 : 0;
                for (int i = 0; i < n && p_ < end_ && *p_ < 0x80; ++i) ++p_;
            } else {
                // A data byte here means running status: it stays unread, so that channelMessage()
                // takes it as the first data byte of running_.
                if (b & 0x80) {
                    running_ = b;
                    ++p_;
                }
                if (!channelMessage()) break;
            }
            if (ended_) break;
        }
        return tick_;
    }

private:
    // Big-endian groups of 7 bits, the high bit set on all but the last: 0x81 0x48 gives 1 << 7 |
    // 0x48 = 200. Four bytes hold at most 28 bits, so v cannot overflow. False means the track
    // ended inside the number.
    bool vlq(std::uint32_t& v) {
        v = 0;
        for (int i = 0; i < 4; ++i) {
            if (p_ >= end_) return false;
            const std::uint8_t b = *p_++;
            v = v << 7 | (b & 0x7F);
            if (!(b & 0x80)) return true;
        }
        return true;  // a fifth length byte is not allowed: take four
    }

    void push(std::uint8_t status, std::uint32_t value) {
        song_.events.push_back(Event{tick_, value, status});
    }

    bool channelMessage() {
        const std::uint8_t kind = running_ & 0xF0;
        // Program change (0xC0) and channel pressure (0xD0) carry one data byte, the other kinds
        // two.
        const int n = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
        if (end_ - p_ < n) {
            p_ = end_;
            return false;
        }
        std::uint32_t value = p_[0] & 0x7F;
        // Note-on bytes 0x3C 0x64 become 0x643C, the layout Event::data1() and data2() take apart
        // again.
        if (n == 2) value |= std::uint32_t(p_[1] & 0x7F) << 8;
        p_ += n;
        push(running_, value);
        return true;
    }

    bool meta() {
        if (p_ >= end_) return false;
        const std::uint8_t type = *p_++;
        std::uint32_t len;
        if (!vlq(len)) return false;
        // Compares with the bytes left instead of forming p_ + len, which could point past the
        // buffer. p_ never passes end_, so the difference is not negative.
        if (std::uint64_t(end_ - p_) < len) {
            p_ = end_;
            return false;
        }
        if (type == 0x2F) {
            ended_ = true;
        } else if (type == 0x51 && len >= 3) {
            const std::uint32_t tempo = std::uint32_t(p_[0]) << 16 | std::uint32_t(p_[1]) << 8 | p_[2];
            // A zero must not get through: Clock::toUs() divides by the tempo. The bytes 07 A1 20
            // give 500000, which is 120 bpm.
            if (tempo != 0) push(kTempo, tempo);
        }
        // Steps over the whole payload whatever the type, so unknown meta events and surplus bytes
        // cannot put the reader out of step.
        p_ += len;
        return true;
    }

    bool sysex(std::uint8_t first) {
        std::uint32_t len;
        if (!vlq(len)) return false;
        if (std::uint64_t(end_ - p_) < len) {
            p_ = end_;
            return false;
        }
        // Only whole F0 ... F7 messages go to the synthesizer; escapes (F7) and
        // messages split over several events are ignored.
        if (first == 0xF0 && len >= 1 && p_[len - 1] == 0xF7) {
            const std::uint32_t body = len - 1;
            auto& pool = song_.sysex;
            // Event::value holds the pool offset in 32 bits, so a message that would push the pool
            // beyond that range is dropped.
            if (pool.size() + 4 + body <= std::numeric_limits<std::uint32_t>::max()) {
                const auto offset = static_cast<std::uint32_t>(pool.size());
                const std::uint8_t size[4] = {std::uint8_t(body), std::uint8_t(body >> 8),
                                              std::uint8_t(body >> 16), std::uint8_t(body >> 24)};
                pool.insert(pool.end(), size, size + 4);
                pool.insert(pool.end(), p_, p_ + body);
                push(kSysEx, offset);
            }
        }
        p_ += len;
        return true;
    }

    const std::uint8_t* p_;
    const std::uint8_t* end_;
    std::int64_t tick_;
    Song& song_;
    // 0 until the first channel message; afterwards 0x80 to 0xEF.
    std::uint8_t running_ = 0;
    bool ended_ = false;
};

// Converts ticks to microseconds along the tempo map.
class Clock {
public:
    // Time is ticks * num_ / den_. With a quarter-note division num_ is the tempo and den_ the
    // ticks per quarter. With SMPTE the high byte is the negated frame rate: 0xE728 is 25 frames
    // of 40 ticks, so den_ is 1000 and a tick lasts 1000 us.
    explicit Clock(std::uint16_t division) {
        if (division & 0x8000) {
            smpte_ = true;
            const int fps = -static_cast<std::int8_t>(division >> 8);
            int perFrame = division & 0xFF;
            if (perFrame == 0) perFrame = 1;
            if (fps == 29) {  // 29.97 drop-frame
                // 30 frames take 1.001 s, which keeps 29.97 frames per second in whole numbers.
                num_ = 1001000;
                den_ = 30LL * perFrame;
            } else {
                num_ = 1000000;
                den_ = std::int64_t(fps > 0 ? fps : 25) * perFrame;
            }
        } else {
            num_ = kDefaultTempo;
            den_ = division == 0 ? 96 : division;
        }
    }

    // Exact (rounded down), in 64 bits: whole divisions first, so nothing
    // overflows before the day limit is known to be passed.
    std::int64_t toUs(std::int64_t tick) const {
        const std::int64_t dt = tick - segTick_;
        const std::int64_t whole = dt / den_, rest = dt % den_;
        if (whole > (kMaxSongUs - segUs_) / num_ + 1) return kMaxSongUs + 1;
        const std::int64_t us = segUs_ + whole * num_ + rest * num_ / den_;
        return us > kMaxSongUs ? kMaxSongUs + 1 : us;
    }

    void setTempo(std::int64_t tick, std::uint32_t tempo) {
        if (smpte_) return;  // SMPTE time does not follow the tempo
        // Must come first: the time up to this tick is still measured with the old tempo and the
        // old segment start.
        segUs_ = toUs(tick);
        segTick_ = tick;
        num_ = tempo;
    }

private:
    bool smpte_ = false;
    std::int64_t num_ = kDefaultTempo;
    std::int64_t den_ = 96;
    std::int64_t segTick_ = 0;
    std::int64_t segUs_ = 0;
};

}  // namespace

std::span<const std::uint8_t> Song::sysexBody(const Event& e) const {
    // The span points into the pool, so it is valid only while the song's sysex vector stays
    // unchanged.
    if (e.status != kSysEx || std::size_t(e.value) + 4 > sysex.size()) return {};
    const std::uint32_t size = le32(sysex.data() + e.value);
    return std::span(sysex).subspan(e.value + 4, size);
}

std::span<const std::uint8_t> unwrapRmid(std::span<const std::uint8_t> file) {
    if (file.size() < 12 || !tagIs(file.data(), "RIFF") || !tagIs(file.data() + 8, "RMID")) return file;
    std::size_t pos = 12;
    while (file.size() - pos >= 8) {
        const std::uint32_t size = le32(file.data() + pos + 4);
        const std::size_t body = pos + 8;
        const std::size_t avail = file.size() - body;
        if (tagIs(file.data() + pos, "data")) return file.subspan(body, std::min<std::size_t>(size, avail));
        // Also keeps pos within the file: with size < avail, even the pad byte added below cannot
        // carry it past the end, and the subtraction in the loop condition cannot wrap.
        if (size >= avail) break;
        // RIFF chunks are padded to an even length: a size of 5 advances by 6.
        pos = body + size + (size & 1);
    }
    return {};
}

std::optional<Song> parseSmf(std::span<const std::uint8_t> file) {
    file = unwrapRmid(file);
    if (file.size() < 14 || !tagIs(file.data(), "MThd")) return std::nullopt;
    const std::uint32_t headerLen = be32(file.data() + 4);
    if (headerLen < 6) return std::nullopt;
    const std::uint8_t* h = file.data() + 8;
    Song song;
    song.format = h[0] << 8 | h[1];
    const unsigned declaredTracks = h[2] << 8 | h[3];
    const std::uint16_t division = static_cast<std::uint16_t>(h[4] << 8 | h[5]);
    const bool sequential = song.format == 2;

    // Tracks, in file order; each event's tick is parked in timeUs for now.
    std::int64_t endTick = 0;
    // Longer headers are stepped over by their stated length; one that claims more than the file
    // holds leaves no tracks to read.
    std::size_t pos = 8 + std::min<std::size_t>(headerLen, file.size() - 8);
    // The header's track count limits the reading unless it is 0.
    while (file.size() - pos >= 8 && (declaredTracks == 0 || unsigned(song.tracks) < declaredTracks)) {
        const std::uint32_t size = be32(file.data() + pos + 4);
        const std::size_t body = pos + 8;
        const std::size_t len = std::min<std::size_t>(size, file.size() - body);
        if (tagIs(file.data() + pos, "MTrk")) {
            const std::int64_t start = sequential ? endTick : 0;
            // Pushed before the track is read, so a tempo of its own at the same tick comes later
            // and wins. The first track needs none, as Clock starts at this tempo.
            if (sequential && song.tracks > 0) song.events.push_back(Event{start, kDefaultTempo, kTempo});
            const std::int64_t trackEnd = TrackReader(file.subspan(body, len), start, song).read();
            endTick = std::max(endTick, trackEnd);
            ++song.tracks;
        }
        pos = body + len;
    }
    if (song.tracks == 0) return std::nullopt;

    auto& ev = song.events;
    // A single track, or tracks laid end to end, are in tick order already, since deltas are never
    // negative.
    if (!sequential && song.tracks > 1) {
        std::stable_sort(ev.begin(), ev.end(),
                         [](const Event& a, const Event& b) { return a.timeUs < b.timeUs; });
    }

    Clock clock(division);
    for (auto& e : ev) {
        const std::int64_t tick = e.timeUs;
        // The tick is converted before the tempo changes, and saved first because timeUs is
        // overwritten.
        e.timeUs = clock.toUs(tick);
        if (e.status == kTempo) clock.setTempo(tick, e.value);
    }
    // Taken after the walk, when the clock holds the last tempo; silence before End of Track
    // counts.
    song.lengthUs = std::min(clock.toUs(endTick), kMaxSongUs);
    std::erase_if(ev, [](const Event& e) { return e.status == kTempo || e.timeUs > kMaxSongUs; });
    ev.shrink_to_fit();
    return song;
}

}  // namespace velquora::audio::midi
