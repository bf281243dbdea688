// Fuzz target: a file as the engine's loader meets it on the MIDI side. The
// bytes are recognised, parsed into a song whose order and times are
// checked, then played by the real synthesizer source: the start, a seek to
// the middle, and a seek near the end so that the tail and the end of stream
// run. Rendering is capped per pass; every sample must be finite.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/audio/midi/midi.h"
#include "platform/audio/midi/smf.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace velquora::audio;
using velquora::fuzz::kBlock;
using velquora::fuzz::renderSome;

constexpr int kRate = 44100;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const std::span<const std::uint8_t> head = bytes.first(std::min<std::size_t>(size, 64));
    if (!midi::looksLikeMidi(head)) return 0;

    if (const auto song = midi::parseSmf(bytes)) {
        std::int64_t last = 0;
        for (const midi::Event& e : song->events) {
            if (e.timeUs < last || e.timeUs > midi::kMaxSongUs) std::abort();
            last = e.timeUs;
            if (e.status == midi::kSysEx) (void)song->sysexBody(e).size();
        }
        if (song->lengthUs < 0 || song->lengthUs > midi::kMaxSongUs) std::abort();
    }

    auto source = midi::openMidiSource(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), kRate);
    if (!source) return 0;
    if (source->sampleRate() != kRate) std::abort();
    std::vector<float> buffer(kBlock * kChannels);
    renderSome(*source, buffer, 4);
    const std::int64_t length = source->lengthMs();
    if (length < 0) std::abort();
    source->seek(length / 2);
    renderSome(*source, buffer, 2);
    // Near the end: the last events, the tail (at most 2 s) and the end.
    source->seek(std::max<std::int64_t>(0, length - 50));
    bool more = renderSome(*source, buffer, 32);
    if (more) {
        // The tail is bounded: 50 ms of song plus 2 s of tail fit in 32 blocks.
        std::abort();
    }
    if (source->render(buffer.data(), kBlock) != 0) std::abort();  // ended stays ended
    return 0;
}
