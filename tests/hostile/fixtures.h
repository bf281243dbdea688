// Files the reliability tests build for themselves: tones encoded by lame,
// small MPEG and MIDI files, random bytes; the rest (scratch folder, output
// capture) from tests/support.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace velquora::hostile {

using support::Bytes;
using support::OutputCapture;
using support::scratchDir;
using support::writeFile;

inline Bytes readFile(const std::string& path) { return support::readBytes(path); }
// Runs a program without a shell, its output discarded; its exit status, or
// -1 when it could not run.
inline int run(const std::vector<std::string>& argv) { return support::runProgram(argv); }

// A deterministic stream of pseudo-random bytes.
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    // In [0, n).
    std::uint64_t below(std::uint64_t n) { return next() % n; }
    void fill(std::uint8_t* out, std::size_t n);

private:
    std::uint64_t state_;
};

// A stereo 16-bit WAV of a sine at `amplitude` (0..1).
Bytes sineWav(int rate, double seconds, double hz, double amplitude);
// The same tone as an MP3 encoded by lame at 128 kbps CBR; empty when lame
// is not available (VELQUORA_LAME names it at build time).
Bytes sineMp3(int rate, double seconds, double hz, double amplitude);

// Byte offsets of the MPEG audio frames of `mp3` (from its first frame,
// following each frame's length).
std::vector<std::size_t> mpegFrames(const Bytes& mp3);

// A Standard MIDI File, format 1, 480 ticks per quarter, with `tracks` MTrk
// chunks, each one note on channel (track % 16) at tick (track % 8) lasting
// a quarter note.
Bytes midiWithTracks(int tracks);
// One track of a piano scale of `notes` eighth notes.
Bytes midiScale(int notes);

// Resident set size of this process in bytes (from /proc/self/statm).
std::int64_t residentBytes();

}  // namespace velquora::hostile
