// The audio file the user picked, opened once by its UTF-8 path and read
// through our own descriptor: the loader detects the format on it, and each
// decoder of ours (libmpg123, libsndfile, FFmpeg) reads this same file
// through its own I/O hooks, so no library's path API ever sees the name and
// what is played is what was detected, even if the name is meanwhile given
// to another file. One exception, on Windows: Media Foundation, the last
// resort for what no decoder of ours takes, is handed the name and opens the
// file itself, because its source resolver picks the media source by the
// name's extension as well as by the content; the name is a local path the
// user chose, which this reader has just opened.
//
// Threading: an InputFile is used by one thread at a time (the engine's
// worker); it is not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velquora::audio {

class InputFile {
public:
    // Opens `path` read-only without ever blocking: a FIFO, a device, a
    // directory or anything else that is not a regular file is refused before
    // a byte is read. Returns nullptr and a one-line reason in `why` on failure.
    static std::unique_ptr<InputFile> open(const std::string& path, std::string* why);

    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Size in bytes when the file was opened.
    std::int64_t size() const { return size_; }
    // Reads up to `n` bytes at the current offset. Returns the count read,
    // 0 at the end, -1 on an error.
    std::int64_t read(void* buffer, std::size_t n);
    // lseek(2) semantics: returns the new offset or -1.
    std::int64_t seek(std::int64_t offset, int whence);
    // The first `n` bytes (fewer when the file is shorter), read without
    // moving the current offset.
    std::vector<std::uint8_t> head(std::size_t n);
    // The whole file, or nothing when it is larger than `cap` bytes or cannot
    // be read.
    bool readAll(std::size_t cap, std::vector<std::uint8_t>* out);

private:
    InputFile(int fd, std::int64_t size) : fd_(fd), size_(size) {}
    int fd_;
    std::int64_t size_;
    // Decoders read a few hundred bytes at a time: serve them from here.
    std::vector<std::uint8_t> buffer_;
    std::size_t bufferAt_ = 0;
    std::size_t bufferEnd_ = 0;
};

}  // namespace velquora::audio
