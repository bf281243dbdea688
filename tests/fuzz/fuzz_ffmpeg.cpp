// Fuzz target: a file as the engine's loader meets it on the FFmpeg side.
// The bytes become a file (an anonymous memory file reached by its
// /proc/self/fd path, as the module opens the user's file by path), its
// format is decided from its head, and when it is one the loader may hand
// to FFmpeg it goes through the decoder module's code (linked in here, not
// loaded): opened with its tags, rendered for a while, sought to the middle
// and to the start and rendered again. Every sample must be finite, the rate
// one the engine plays, and a refusal must say why.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/audio/ffmpeg_module.h"
#include "platform/audio/file.h"
#include "platform/audio/probe.h"

extern "C" const velquora::audio::FfmpegModule* velquora_ffmpeg_module();

namespace {

using namespace velquora::audio;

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
    // What libsndfile refuses goes on to FFmpeg too.
    const Format format = detectFormat(file->head(kProbeBytes));
    if (format != Format::kOther && format != Format::kSndfile) return 0;
    auto source = velquora_ffmpeg_module()->open(path, &why);
    if (!source) {
        if (why.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    const int rate = source->sampleRate();
    if (rate < 1000 || rate > 384000) std::abort();
    std::vector<float> buffer(kBlock * kChannels);
    renderSome(*source, buffer);
    const std::int64_t length = source->lengthMs();
    source->seek(length > 0 ? length / 2 : 500);
    renderSome(*source, buffer);
    source->seek(0);
    renderSome(*source, buffer);
    return 0;
}
