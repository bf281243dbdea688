// Fuzz target: a file as the engine's loader meets it on the FFmpeg side.
// The bytes become a file (an anonymous memory file reached by its
// /proc/self/fd path, as the module opens the user's file by path), its
// format is decided from its head, and when it is one the loader may hand
// to FFmpeg it goes through the decoder module's code (linked in here, not
// loaded): opened with its tags, rendered for a while, sought to the middle
// and to the start and rendered again. Every sample must be finite, the rate
// one the engine plays, and a refusal must say why.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/audio/decode/ffmpeg_module.h"
#include "platform/audio/base/file.h"
#include "platform/audio/decode/probe.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" const velquora::audio::FfmpegModule* velquora_ffmpeg_module();

namespace {

using namespace velquora::audio;
using velquora::fuzz::renderSome;

// Blocks rendered at most per pass: enough for a few hundred frames of any
// layer or codec, small enough to keep each input quick.
constexpr int kBlocksPerPass = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = velquora::fuzz::asFile(data, size);

    std::string why;
    auto file = InputFile::open(path, &why);
    if (!file) std::abort();  // a regular file always opens
    // What libsndfile refuses goes on to FFmpeg too.
    const Format format = detectFormat(file->head(kProbeBytes));
    if (format != Format::kOther && format != Format::kSndfile) return 0;
    auto source = velquora_ffmpeg_module()->open(file, &why);
    if (!source) {
        if (why.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    const int rate = source->sampleRate();
    if (rate < 1000 || rate > 384000) std::abort();
    std::vector<float> buffer;
    renderSome(*source, buffer, kBlocksPerPass);
    const std::int64_t length = source->lengthMs();
    source->seek(length > 0 ? length / 2 : 500);
    renderSome(*source, buffer, kBlocksPerPass);
    source->seek(0);
    renderSome(*source, buffer, kBlocksPerPass);
    return 0;
}
