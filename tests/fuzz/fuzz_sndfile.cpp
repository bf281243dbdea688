// Fuzz target: a file as the engine's loader meets it on the libsndfile side.
// The bytes become a file (an anonymous memory file reached by its
// /proc/self/fd path, so our own reader opens it exactly as it opens the
// user's file), its format is decided from its head, and when it is taken
// for one libsndfile reads it is opened through our virtual I/O, rendered
// for a while, sought (middle, past the end, start) and rendered again.
// Every sample must be finite and the rate one the engine plays.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/audio/file.h"
#include "platform/audio/probe.h"
#include "platform/audio/sndfile_source.h"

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

// libsndfile 1.2.0 leaves the vorbis_info of an Ogg Vorbis stream whose
// headers it rejects (5.7 KiB, once per such file) to LeakSanitizer: the
// library's, not ours (tests/sanitize-lsan.supp says the same).
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }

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
    if (detectFormat(file->head(kProbeBytes)) != Format::kSndfile) return 0;
    auto source = openSndfileSource(std::move(file), &why);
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
    source->seek(length > 0 ? length + 1000 : 1 << 30);
    renderSome(*source, buffer);
    source->seek(0);
    renderSome(*source, buffer);
    return 0;
}
