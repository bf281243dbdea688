// Conformance and robustness over the third-party corpus (VELQUORA_CORPUS_DIR,
// skipped when absent): every MP3 vector with a reference decodes to it, every
// playable file renders about its duration, every unplayable one fails cleanly.
// MIDI rows are the MIDI reader's tests; rows of type "other" are checked here
// as bad inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/audio/engine.h"
#include "platform/audio/decode/probe.h"
#include "tests/audio/support.h"
#include "tests/support/support.h"

namespace velquora::audio {
namespace {

using namespace test;

std::string corpusDir() {
    const char* env = std::getenv("VELQUORA_CORPUS_DIR");
    return env && *env ? env : VELQUORA_CORPUS_DIR;
}

using Row = support::CorpusRow;
}  // namespace
}  // namespace velquora::audio

namespace velquora::support {
void PrintTo(const CorpusRow& row, std::ostream* os) { *os << row.path << " (" << row.expected << ")"; }
}  // namespace velquora::support

namespace velquora::audio {
namespace {

std::vector<Row> manifest() { return support::corpusRows(corpusDir(), {"mp3", "other"}); }

// Vectors whose reference libmpg123 1.31 does not reproduce, with the least
// PSNR (dB) it reaches and why. The mpg123 program gives the same output.
struct Disagreement {
    double minPsnr;
    const char* why;
};
const std::map<std::string, Disagreement>& disagreements() {
    static const std::map<std::string, Disagreement> known = {
        {"l3-test45.bit", {30, "libmpg123, ffmpeg and libmad all differ from the reference and each other"}},
        {"l3-test46.bit", {30, "libmpg123, ffmpeg and libmad all differ from the reference and each other"}},
        {"l3-he_mode.bit", {45, "mono/stereo switches: decoders differ across the switch (49 dB)"}},
        {"l2-nonstandard-test32-size.bit", {13, "a damaged frame the reference drops and libmpg123 decodes"}},
        {"l2-nonstandard-free_format.bit", {11, "free-format layer II: libmpg123 decodes it differently"}},
        {"l2-nonstandard-fl1_fl2_ff.bit",
         {25, "free-format layer I/II mix: libmpg123 decodes it differently"}},
        {"l3-nonstandard-compl-sideinfo-size.bit", {18, "damaged side info, concealed differently"}},
        {"l3-nonstandard-compl-sideinfo-bigvalues.bit", {28, "damaged side info, concealed differently"}},
        {"l3-nonstandard-compl-sideinfo-blocktype.bit", {20, "damaged side info, concealed differently"}},
        // Expected to fail cleanly, but libmpg123 decodes the over-allocated
        // layer II frame that the reference decoder refuses; it plays 24 ms.
        {"ILL2_overalloc2.bit", {0, "over-allocated layer II frame: libmpg123 plays it"}},
    };
    return known;
}

// How many channels each frame of the stream has, frame by frame, for
// comparing with a reference written at the stream's own channel count.
// Empty when the frames cannot be walked (free format).
std::vector<int> frameChannels(const std::string& bytes, int* samplesPerFrame) {
    const std::span<const std::uint8_t> all(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            bytes.size());
    std::size_t at = 0;
    while (at + 4 <= all.size() && !parseMpegHeader(all.subspan(at))) ++at;
    std::vector<int> channels;
    while (at + 4 <= all.size()) {
        const auto h = parseMpegHeader(all.subspan(at));
        if (!h || h->frameBytes == 0) break;
        channels.push_back(h->channels);
        *samplesPerFrame = h->samplesPerFrame;
        at += static_cast<std::size_t>(h->frameBytes);
    }
    return channels;
}

// Our stereo output laid out like the reference: one value per native channel.
std::vector<std::int16_t> nativeLayout(const std::vector<float>& stereo, const std::vector<int>& channels,
                                       int samplesPerFrame) {
    std::vector<std::int16_t> out;
    const std::size_t frames = stereo.size() / 2;
    for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t frame = i / static_cast<std::size_t>(samplesPerFrame);
        const int native = frame < channels.size() ? channels[frame] : channels.back();
        for (int c = 0; c < native; ++c) {
            const long v = std::lround(double(stereo[2 * i + c]) * 32768.0);
            out.push_back(static_cast<std::int16_t>(std::clamp(v, -32768L, 32767L)));
        }
    }
    return out;
}

// PSNR over the overlap, with our output `lag` values late.
double psnr(const std::vector<std::int16_t>& ours, const std::vector<std::int16_t>& ref, std::size_t lag,
            std::size_t* overlap) {
    *overlap = ours.size() > lag ? std::min(ours.size() - lag, ref.size()) : 0;
    double se = 0.0;
    for (std::size_t i = 0; i < *overlap; ++i) {
        const double d = double(ours[i + lag]) - ref[i];
        se += d * d;
    }
    if (*overlap == 0) return 0.0;
    return se == 0.0 ? 200.0 : 10.0 * std::log10(32767.0 * 32767.0 / (se / double(*overlap)));
}

class Corpus : public ::testing::TestWithParam<Row> {};

TEST_P(Corpus, File) {
    const Row& row = GetParam();
    const std::string path = corpusDir() + "/" + row.path;
    Engine engine(OutputMode::kManual);
    engine.open(path);
    ASSERT_TRUE(engine.waitIdle(20000)) << "hung while loading";
    const bool loaded = engine.state() != Engine::kNothingLoaded;
    std::vector<float> out;
    int rate = 0;
    if (loaded) {
        rate = engine.sampleRate();
        engine.playFrom(-1);
        ASSERT_TRUE(engine.waitIdle());
        std::vector<float> chunk(2 * 4096);
        while (const std::size_t got = engine.pull(chunk.data(), 4096)) {
            out.insert(out.end(), chunk.begin(), chunk.begin() + 2 * static_cast<std::ptrdiff_t>(got));
            ASSERT_LT(out.size() / 2, static_cast<std::size_t>((row.seconds + 30) * rate)) << "endless";
        }
    }
    const double seconds = rate ? out.size() / 2.0 / rate : 0.0;
    const double loudest = peak(out);
    const auto known = disagreements().find(row.path.substr(row.path.rfind('/') + 1));
    const bool disagrees = known != disagreements().end();

    if (row.expected == "reject") {
        EXPECT_FALSE(loaded) << "plays " << seconds << " s";
        return;
    }
    if (row.expected == "reject-or-silent" || row.expected == "plays-silent") {
        if (disagrees) {
            EXPECT_LT(seconds, 0.1) << known->second.why;
            return;
        }
        EXPECT_LT(loudest, 1e-3) << "not silent";
        return;
    }
    ASSERT_TRUE(loaded) << engine.lastError();
    ASSERT_FALSE(out.empty());
    if (row.seconds > 0) {
        EXPECT_NEAR(seconds, row.seconds, std::max(0.03, row.seconds * (disagrees ? 0.15 : 0.05)));
    }
    if (row.expected != "plays+refpcm") {
        EXPECT_GT(loudest, 0.0) << "silent";
        return;
    }

    const std::string stem = path.substr(0, path.size() - 4);
    const std::string raw = readFile(stem + ".pcm");
    std::vector<std::int16_t> ref(raw.size() / 2);
    std::memcpy(ref.data(), raw.data(), ref.size() * 2);
    int samplesPerFrame = 1152;
    std::vector<int> channels = frameChannels(readFile(path), &samplesPerFrame);
    if (channels.empty()) channels = {2};
    const std::vector<std::int16_t> ours = nativeLayout(out, channels, samplesPerFrame);
    // libmpg123 may put up to two frames of silence first (see the corpus README).
    double best = 0.0;
    std::size_t bestOverlap = 0;
    for (std::size_t frames = 0; frames <= 2; ++frames) {
        std::size_t overlap = 0;
        const double p =
            psnr(ours, ref, frames * static_cast<std::size_t>(samplesPerFrame * channels[0]), &overlap);
        if (p > best) best = p, bestOverlap = overlap;
    }
    // References may run a few frames short, or be padded with zeros.
    std::size_t refLength = ref.size();
    while (refLength > 0 && ref[refLength - 1] == 0) --refLength;
    EXPECT_GE(bestOverlap + 4 * 1152 * 2, refLength) << "compared too little";
    const std::int16_t refPeak = ref.empty() ? 0 : *std::max_element(ref.begin(), ref.end());
    if (refPeak > 1) {
        EXPECT_GT(loudest, 0.0) << "silent";
    }
    if (!disagrees) {
        EXPECT_GE(best, 96.0);
    } else {
        EXPECT_GE(best, known->second.minPsnr) << known->second.why;
        RecordProperty("known_disagreement", known->second.why);
    }
    RecordProperty("psnr_db", std::to_string(best));
}

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    std::string name;
    for (char c : info.param.path) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, Corpus, ::testing::ValuesIn(manifest()), rowName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Corpus);

TEST(CorpusPresent, ManifestHasMp3Rows) {
    if (manifest().empty()) GTEST_SKIP() << "no corpus at " << corpusDir();
    EXPECT_GT(manifest().size(), 50u);
}

}  // namespace
}  // namespace velquora::audio
