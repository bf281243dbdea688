// Standard MIDI File reading: the whole file becomes one time-ordered list of
// the events a synthesizer acts on, with times from the tempo map.
//
// The reader is lenient, in the way players have to be with files found in
// the wild: it plays what parses and never fails on damage after the header.
//  - Formats 0 and 1 are merged by time (ties keep track order); format 2
//    plays its tracks one after another, each starting at 120 bpm.
//  - Chunks other than MTrk are skipped; a chunk length past the end of the
//    file is cut to the file; a track without End of Track ends at its last
//    event; an event cut short by the end of its track is dropped.
//  - Running status survives meta events and SysEx; data bytes with no
//    status before them are skipped; data bytes of channel messages are masked
//    to 7 bits; stray system common/real-time bytes are skipped with their
//    usual data bytes.
//  - A tempo of 0 is ignored; a division of 0 counts as 96 per quarter note;
//    SMPTE divisions (frames per second x ticks per frame) are supported.
//  - Nothing after kMaxSongUs (a day) is kept, so absurd delta times cost
//    neither time nor memory.
//  - A RIFF RMID wrapper is unwrapped.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velquora::audio::midi {

inline constexpr std::int64_t kMaxSongUs = 24LL * 3600 * 1000 * 1000;
inline constexpr std::uint8_t kSysEx = 0xF0;

// One event for the synthesizer: a channel message (status 0x80..0xEF,
// `value` = first data byte | second data byte << 8) or a complete SysEx
// message (status kSysEx, `value` = offset of its body in Song::sysex).
struct Event {
    std::int64_t timeUs = 0;
    std::uint32_t value = 0;
    std::uint8_t status = 0;

    std::uint8_t channel() const { return status & 0x0F; }
    std::uint8_t kind() const { return status < 0xF0 ? status & 0xF0 : status; }
    std::uint8_t data1() const { return value & 0x7F; }
    std::uint8_t data2() const { return (value >> 8) & 0x7F; }
};

struct Song {
    std::vector<Event> events;        // by time; equal times keep file order
    std::vector<std::uint8_t> sysex;  // bodies: 4-byte little-endian size, then the bytes between F0 and F7
    std::int64_t lengthUs = 0;        // end of the longest track (its End of Track or last event)
    int format = 0;
    int tracks = 0;  // MTrk chunks read

    // The bytes of a SysEx event, without the leading F0 and trailing F7.
    std::span<const std::uint8_t> sysexBody(const Event& e) const;
};

// The MThd... bytes inside a RIFF RMID file; other input comes back unchanged.
std::span<const std::uint8_t> unwrapRmid(std::span<const std::uint8_t> file);

// Reads a whole file (RMID or plain). Empty when it is not a Standard MIDI
// File: no MThd header, a header shorter than 6 bytes, or no MTrk chunk.
std::optional<Song> parseSmf(std::span<const std::uint8_t> file);

}  // namespace velquora::audio::midi
