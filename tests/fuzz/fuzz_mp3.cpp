// Fuzz target: a file as the engine's loader meets it on the MP3 side.
// The bytes become a file (an anonymous memory file reached by its
// /proc/self/fd path, so our own reader opens it exactly as it opens the
// user's file), its format is decided from its head, and when it is taken
// for MP3 it is opened, rendered for a while, sought and rendered again.
// Every sample must be finite.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/audio/file.h"
#include "platform/audio/mp3.h"
#include "platform/audio/probe.h"

namespace {

using namespace velquora::audio;

// Frames rendered at most per pass: enough for a few hundred frames of any
// layer, small enough to keep each input quick.
constexpr std::size_t kBlock = 4096;
constexpr int kBlocksPerPass = 8;

int memoryFile() {
    static const int fd = memfd_create("velquora-fuzz", MFD_CLOEXEC);
    return fd;
}

void renderSome(Source& source, std::vector<float>& buffer) {
    for (int i = 0; i < kBlocksPerPass; ++i) {
        const std::size_t got = source.render(buffer.data(), kBlock);
        if (got > kBlock) std::abort();
        for (std::size_t k = 0; k < got * kChannels; ++k) {
            if (!std::isfinite(buffer[k])) std::abort();
        }
        if (got < kBlock) break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = memoryFile();
    if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    std::string why;
    auto file = InputFile::open(path, &why);
    if (!file) std::abort();  // a regular file always opens
    if (detectFormat(file->head(kProbeBytes)) != Format::kMp3) return 0;
    auto source = openMp3Source(std::move(file), &why);
    if (!source) {
        if (why.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    const int rate = source->sampleRate();
    if (rate < 8000 || rate > 48000) std::abort();
    std::vector<float> buffer(kBlock * kChannels);
    renderSome(*source, buffer);
    const std::int64_t length = source->lengthMs();
    source->seek(length > 0 ? length / 2 : 500);
    renderSome(*source, buffer);
    source->seek(0);
    renderSome(*source, buffer);
    return 0;
}
