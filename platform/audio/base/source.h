// A decoded audio stream as the engine pulls it: interleaved stereo float
// frames at a rate fixed for the source's life.
//
// Threading: a source is created and used by one thread at a time (the
// engine's worker, or a tool's or test's own); it is not thread-safe.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace velquora::audio {

inline constexpr int kChannels = 2;

// The furthest position a seek can mean, in milliseconds (about 35 years):
// beyond any real stream, yet small enough that ms * rate fits in 64 bits
// at any rate up to 8 MHz. A file may claim a length of millions of years,
// and a seek request may come from outside (the media controls).
inline constexpr std::int64_t kMaxSeekMs = std::int64_t{1} << 40;

// The frame at `ms` from the start at `rate` frames per second, with `ms`
// taken into [0, kMaxSeekMs]. Any thread.
constexpr std::int64_t frameAtMs(std::int64_t ms, int rate) {
    return std::clamp<std::int64_t>(ms, 0, kMaxSeekMs) * rate / 1000;
}

// What a file's tags say of it (UTF-8; empty where a tag is absent).
struct Tags {
    std::string title;
    std::string artist;
    std::string album;
    bool operator==(const Tags&) const = default;
};

// A picture the file embeds (its cover): the bytes as embedded, an image
// file of their own (JPEG, PNG...); shared, never copied, as it may be large.
// nullptr for none.
using Picture = std::shared_ptr<const std::string>;

// A larger picture is ignored: no cover is that large, and the program keeps
// what it shows in memory.
inline constexpr std::size_t kMaxPictureBytes = std::size_t{16} << 20;

// `size` bytes at `data` as a Picture; nullptr when empty or over
// kMaxPictureBytes. Any thread.
inline Picture makePicture(const void* data, std::size_t size) {
    if (data == nullptr || size == 0 || size > kMaxPictureBytes) return nullptr;
    return std::make_shared<const std::string>(static_cast<const char*>(data), size);
}

class Source {
public:
    virtual ~Source() = default;
    // Frames per second of what render() produces.
    virtual int sampleRate() const = 0;
    // Writes up to `frames` frames (2 floats each, L then R, nominally in
    // [-1, 1]) to `out`. Returns the number written; fewer than asked only at
    // the end of the stream, 0 once it has ended. Never throws.
    virtual std::size_t render(float* out, std::size_t frames) = 0;
    // Moves to `ms` from the start, clamped to the stream. The next render()
    // continues from there.
    virtual void seek(std::int64_t ms) = 0;
    // Length in milliseconds, or -1 while unknown.
    virtual std::int64_t lengthMs() const = 0;
    // The file's title, artist and album, as far as the decoder reads them.
    virtual Tags tags() const { return {}; }
    // The picture the file embeds (its cover), as far as the decoder reads
    // it; nullptr for none.
    virtual Picture picture() const { return nullptr; }
};

}  // namespace velquora::audio
