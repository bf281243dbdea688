// The third-party corpus (FORMATS.tsv) through the FFmpeg decoder module: the
// rows the loader hands to FFmpeg (the containers libsndfile does not read,
// and what libsndfile refuses) each play to their expected length, or are
// refused with a reason; none crashes, hangs or plays on without end.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/audio/decode/ffmpeg_module.h"
#include "platform/audio/decode/decoders.h"
#include "tests/audio/support.h"

namespace velquora::audio {
namespace {
namespace fs = std::filesystem;

struct Row {
    const char* file;
    // Frames it plays, as FFmpeg's own decode gives them (FORMATS.tsv's last
    // column) except where noted; 0: refused.
    std::int64_t frames;
};

const Row kRows[] = {
    {"64bit.mp4", 0},  // no audio track
    // MP4 ends at its stated length, where FFmpeg's own decode goes on
    // through the encoder's padding (48896, 48896 and 48648 frames).
    {"ac3.m4a", 47712},
    {"eac3.m4a", 47712},
    {"opus.m4a", 48000},
    {"click.mpc", 3456},
    {"click.wv", 3456},
    {"covr-junk.m4a", 162816},
    {"dsd_stereo.wv", 70560},
    {"empty.spx", 163200},
    {"empty.tta", 162496},
    {"empty10ms.dff", 3528},
    {"empty10ms.dsf", 3528},
    {"empty1s.aac", 12288},
    {"empty_alac.m4a", 163392},
    {"flac.m4a", 48000},
    {"flac96.m4a", 96000},
    {"four_channels.wv", 0},
    {"gnre.m4a", 162816},
    {"has-tags.m4a", 162816},
    {"ilst-is-last.m4a", 0},  // cut off before its audio
    {"infloop.m4a", 0},
    {"infloop.mpc", 0},
    {"infloop.wv", 0},
    {"longloop.ape", 0},
    {"lossless.wma", 156556},
    {"mac-390-hdr.ape", 0},
    {"mac-396.ape", 162496},
    {"mac-399-id3v2.ape", 156556},
    {"mac-399-tagged.ape", 156556},
    {"mac-399.ape", 156556},
    {"multiplex.ogg", 96000},  // the first of its streams
    {"no-tags.3g2", 359424},
    {"no-tags.m4a", 162816},
    {"no-tags.mka", 19584},
    {"no-tags.webm", 0},  // video only
    {"no_length.wv", 163392},
    {"non-full-meta.m4a", 162816},
    {"non_standard_rate.wv", 3675},  // 1000 Hz
    {"nonprintable-atom-type.m4a", 51200},
    {"real_example.wma", 0},  // its packets are cut off
    {"segfault.mpc", 0},
    {"segfault.oga", 0},
    {"segfault2.mpc", 0},
    {"silence-1.wma", 178176},
    {"sv8_header.mpc", 66816},
    {"tagged.tta", 162496},
    {"tagged.wv", 156556},  // FORMATS.tsv says FFmpeg's command line fails on it; the decoder reads it
    {"zero-length-mdat.m4a", 49152},
    {"zerodiv.ape", 0},
    {"zerodiv.mpc", 0},
    // Signatures libsndfile takes but refuses, handed on to FFmpeg.
    {"invalid-chunk.wav", 0},
    {"lowercase-fields.ogg", 0},
    {"segfault.aif", 0},
    {"segfault.wav", 0},
};

TEST(FfmpegCorpus, EveryRowPlaysToItsLengthOrIsRefused) {
    const fs::path dir = fs::path(VELQUORA_CORPUS_DIR) / "taglib-test-data";
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.file);
        const fs::path path = dir / row.file;
        if (!fs::exists(path)) {
            ADD_FAILURE() << "not in the corpus";
            continue;
        }
        std::string why;
        auto source = test::openWith(openFfmpegSource, path.string(), &why);
        if (row.frames == 0) {
            EXPECT_FALSE(source) << "plays";
            EXPECT_FALSE(why.empty());
            EXPECT_EQ(why.find('\n'), std::string::npos) << why;
            continue;
        }
        ASSERT_TRUE(source) << why;
        const int rate = source->sampleRate();
        EXPECT_GE(rate, 1000);
        EXPECT_LE(rate, 384000);
        std::vector<float> block(4096 * kChannels);
        std::int64_t frames = 0;
        double peak = 0;
        while (const std::size_t got = source->render(block.data(), 4096)) {
            for (std::size_t i = 0; i < got * kChannels; ++i) {
                ASSERT_TRUE(std::isfinite(block[i]));
                peak = std::max(peak, double(std::fabs(block[i])));
            }
            frames += std::int64_t(got);
            ASSERT_LE(frames, row.frames) << "plays past its length";
        }
        EXPECT_EQ(frames, row.frames);
        EXPECT_LE(peak, 2.0);
        // The container's word (Musepack SV8 states 52 ms short of its last frame).
        if (source->lengthMs() >= 0) {
            EXPECT_NEAR(double(source->lengthMs()), frames * 1000.0 / rate, 60.0);
        }
        // Back to the middle: the rest plays from there, to the same end.
        const std::int64_t middle = frames / 2;
        source->seek(middle * 1000 / rate);
        const std::int64_t at = middle * 1000 / rate * rate / 1000;
        std::int64_t rest = 0;
        while (const std::size_t got = source->render(block.data(), 4096)) rest += std::int64_t(got);
        EXPECT_EQ(rest, frames - at);
    }
}

}  // namespace
}  // namespace velquora::audio
