// Fuzz target: a file as the engine's loader meets it on the MP3 side.
// The bytes become a file (an anonymous memory file reached by its
// /proc/self/fd path, so our own reader opens it exactly as it opens the
// user's file), its format is decided from its head, and when it is taken
// for MP3 it is opened, rendered for a while, sought and rendered again.
// Every sample must be finite.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/audio/base/file.h"
#include "platform/audio/decode/decoders.h"
#include "platform/audio/decode/probe.h"
#include "tests/fuzz/fuzz_support.h"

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
    if (detectFormat(file->head(kProbeBytes)) != Format::kMp3) return 0;
    auto source = openMpg123Source(file, &why);
    if (!source) {
        if (why.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    const int rate = source->sampleRate();
    if (rate < 8000 || rate > 48000) std::abort();
    std::vector<float> buffer;
    renderSome(*source, buffer, kBlocksPerPass);
    const std::int64_t length = source->lengthMs();
    source->seek(length > 0 ? length / 2 : 500);
    renderSome(*source, buffer, kBlocksPerPass);
    source->seek(0);
    renderSome(*source, buffer, kBlocksPerPass);
    return 0;
}
