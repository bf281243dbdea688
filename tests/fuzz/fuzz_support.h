// What the file-reading fuzz targets share: the input as a file our reader
// opens exactly as it opens the user's (an anonymous memory file reached by
// its /proc/self/fd path), and bounded rendering that checks every sample.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/audio/base/source.h"

namespace velquora::fuzz {

inline constexpr std::size_t kBlock = 4096;

// `data` as the contents of one memory file (the same file for every input
// of the process); its path.
inline std::string asFile(const std::uint8_t* data, std::size_t size) {
    static const int fd = memfd_create("velquora-fuzz", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    return "/proc/self/fd/" + std::to_string(fd);
}

// Renders up to `blocks` blocks of kBlock frames into `buffer`; every sample
// must be finite and no render may claim more than it was asked for. False
// once the stream has ended.
inline bool renderSome(audio::Source& source, std::vector<float>& buffer, int blocks) {
    buffer.resize(kBlock * audio::kChannels);
    for (int i = 0; i < blocks; ++i) {
        const std::size_t got = source.render(buffer.data(), kBlock);
        if (got > kBlock) std::abort();
        for (std::size_t k = 0; k < got * audio::kChannels; ++k) {
            if (!std::isfinite(buffer[k])) std::abort();
        }
        if (got < kBlock) return false;
    }
    return true;
}

}  // namespace velquora::fuzz
