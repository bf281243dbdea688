// Fuzz target: a file as the engine's loader meets it on the libsndfile side.
// The bytes become a file (an anonymous memory file reached by its
// /proc/self/fd path, so our own reader opens it exactly as it opens the
// user's file), its format is decided from its head, and when it is taken
// for one libsndfile reads it is opened through our virtual I/O, rendered
// for a while, sought (middle, past the end, start) and rendered again.
// Every sample must be finite and the rate one the engine plays.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/audio/base/file.h"
#include "platform/audio/decode/probe.h"
#include "platform/audio/decode/decoders.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace velquora::audio;
using velquora::fuzz::renderSome;

// Blocks rendered at most per pass: enough for a few hundred frames of any
// layer or codec, small enough to keep each input quick.
constexpr int kBlocksPerPass = 8;

}  // namespace

// libsndfile 1.2.0 leaves the vorbis_info of an Ogg Vorbis stream whose
// headers it rejects (5.7 KiB, once per such file) to LeakSanitizer: the
// library's, not ours (tests/sanitize-lsan.supp says the same).
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = velquora::fuzz::asFile(data, size);

    std::string why;
    auto file = InputFile::open(path, &why);
    if (!file) std::abort();  // a regular file always opens
    if (detectFormat(file->head(kProbeBytes)) != Format::kSndfile) return 0;
    auto source = openSndfileSource(file, &why);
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
    source->seek(length > 0 ? length + 1000 : 1 << 30);
    renderSome(*source, buffer, kBlocksPerPass);
    source->seek(0);
    renderSome(*source, buffer, kBlocksPerPass);
    return 0;
}
