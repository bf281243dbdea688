// The third-party corpus (VELQUORA_CORPUS_DIR, skipped when absent) on the
// libsndfile side: every row of FORMATS.tsv is told to the family written
// here, and every row libsndfile takes plays exactly the frames written here
// (ffprobe's count, where ffmpeg 5.1 decodes it to the end) or is refused
// with a reason, never a crash, a hang or a sample that is not a number.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>

#include "platform/audio/base/file.h"
#include "platform/audio/decode/loader.h"
#include "platform/audio/decode/probe.h"
#include "platform/audio/decode/decoders.h"

namespace velquora::audio {
namespace {

std::string corpusDir() {
    const char* env = std::getenv("VELQUORA_CORPUS_DIR");
    return env && *env ? env : VELQUORA_CORPUS_DIR;
}

constexpr std::int64_t kRefused = -1;

struct Row {
    const char* file;  // in taglib-test-data/
    Format format;
    std::int64_t frames = 0;  // through libsndfile; kRefused
    int rate = 0;
};

// Notes on rows whose outcome is not the obvious one:
// - empty-seektable.flac: STREAMINFO claims 217.9 s, the frames in the file
//   hold 0.28 s (ffmpeg refuses it): played in part.
// - empty_flac.oga: libsndfile's Ogg FLAC reader fails on it; the loader hands
//   it to the FFmpeg module.
// - Vorbis rows: 128 frames more than ffmpeg 5.1, which drops the frames
//   before the last granule position when a stream has one audio page.
// - segfault.oga (Ogg FLAC whose first packet says "\x7FULAC"), multiplex.ogg
//   (two streams), empty.spx (Speex): the other family.
// - excessive_alloc.aif (FORM of type "AIF\x80"), sv4/sv5 Musepack (no
//   signature): nothing this player reads.
// - zero-size-chunk.wav: 245 frames where ffprobe gives up.
const Row kRows[] = {
    {"64bit.mp4", Format::kOther},
    {"ac3.m4a", Format::kOther},
    {"alaw.wav", Format::kSndfile, 28400, 8000},
    {"click.mpc", Format::kOther},
    {"click.wv", Format::kOther},
    {"correctness_gain_silent_output.opus", Format::kSndfile, 371369, 48000},
    {"covr-junk.m4a", Format::kOther},
    {"dsd_stereo.wv", Format::kOther},
    {"duplicate_id3v2.aiff", Format::kSndfile, 2936, 44100},
    {"duplicate_tags.wav", Format::kSndfile, 3675, 1000},
    {"eac3.m4a", Format::kOther},
    {"empty-seektable.flac", Format::kSndfile, 24576, 88200},
    {"empty.aiff", Format::kSndfile, 2936, 44100},
    {"empty.ogg", Format::kSndfile, 162496, 44100},
    {"empty.spx", Format::kOther},
    {"empty.tta", Format::kOther},
    {"empty.wav", Format::kSndfile, 3675, 1000},
    {"empty10ms.dff", Format::kOther},
    {"empty10ms.dsf", Format::kOther},
    {"empty1s.aac", Format::kOther},
    {"empty_alac.m4a", Format::kOther},
    {"empty_flac.oga", Format::kSndfile, kRefused},
    {"empty_vorbis.oga", Format::kSndfile, 162496, 44100},
    {"excessive_alloc.aif", Format::kNone},
    {"flac.m4a", Format::kOther},
    {"flac96.m4a", Format::kOther},
    {"float64.wav", Format::kSndfile, 4281, 44100},
    {"four_channels.wv", Format::kOther},
    {"gnre.m4a", Format::kOther},
    {"has-tags.m4a", Format::kOther},
    {"ilst-is-last.m4a", Format::kOther},
    {"infloop.m4a", Format::kOther},
    {"infloop.mpc", Format::kOther},
    {"infloop.wav", Format::kSndfile, 14083, 11025},
    {"infloop.wv", Format::kOther},
    {"invalid-chunk.wav", Format::kSndfile, kRefused},
    {"longloop.ape", Format::kOther},
    {"lossless.wma", Format::kOther},
    {"lowercase-fields.ogg", Format::kSndfile, kRefused},
    {"mac-390-hdr.ape", Format::kOther},
    {"mac-396.ape", Format::kOther},
    {"mac-399-id3v2.ape", Format::kOther},
    {"mac-399-tagged.ape", Format::kOther},
    {"mac-399.ape", Format::kOther},
    {"mpeg-sync-flac.flac", Format::kSndfile, 223488, 44100},
    {"multiple-vc.flac", Format::kSndfile, 162496, 44100},
    {"multiplex.ogg", Format::kOther},
    {"no-tags.3g2", Format::kOther},
    {"no-tags.flac", Format::kSndfile, 162496, 44100},
    {"no-tags.m4a", Format::kOther},
    {"no-tags.mka", Format::kOther},
    {"no-tags.webm", Format::kOther},
    {"no_length.wv", Format::kOther},
    {"noise.aif", Format::kSndfile, 101, 44100},
    {"noise_odd.aif", Format::kSndfile, 101, 44100},
    {"non-full-meta.m4a", Format::kOther},
    {"non_standard_rate.wv", Format::kOther},
    {"nonprintable-atom-type.m4a", Format::kOther},
    {"opus.m4a", Format::kOther},
    {"pcm_with_fact_chunk.wav", Format::kSndfile, 3675, 1000},
    {"real_example.wma", Format::kOther},
    {"rf64.wav", Format::kSndfile, 2400, 48000},
    {"segfault.aif", Format::kSndfile, kRefused},
    {"segfault.mpc", Format::kOther},
    {"segfault.oga", Format::kOther},
    {"segfault.wav", Format::kSndfile, kRefused},
    {"segfault2.mpc", Format::kOther},
    {"silence-1.wma", Format::kOther},
    {"silence-44-s.flac", Format::kSndfile, 162496, 44100},
    {"sinewave.flac", Format::kSndfile, 156556, 44100},
    {"sv4_header.mpc", Format::kNone},
    {"sv5_header.mpc", Format::kNone},
    {"sv8_header.mpc", Format::kOther},
    {"tagged.tta", Format::kOther},
    {"tagged.wv", Format::kOther},
    {"test.ogg", Format::kSndfile, 162496, 44100},
    {"uint8we.wav", Format::kSndfile, 23493, 8000},
    {"zero-length-mdat.m4a", Format::kOther},
    {"zero-size-chunk.wav", Format::kSndfile, 245, 44100},
    {"zero-sized-padding.flac", Format::kSndfile, 162496, 44100},
    {"zerodiv.ape", Format::kOther},
    {"zerodiv.mpc", Format::kOther},
};

class SndfileCorpus : public ::testing::TestWithParam<Row> {};

TEST_P(SndfileCorpus, File) {
    const Row& row = GetParam();
    const std::string path = corpusDir() + "/taglib-test-data/" + row.file;
    std::string why;
    auto file = InputFile::open(path, &why);
    if (!file) GTEST_SKIP() << why;
    EXPECT_EQ(detectFormat(file->head(kProbeBytes)), row.format);
    if (row.format == Format::kSndfile) {
        auto source = openSndfileSource(file, &why);
        if (row.frames == kRefused) {
            EXPECT_FALSE(source);
            EXPECT_FALSE(why.empty());
            return;
        }
        ASSERT_TRUE(source) << why;
        EXPECT_EQ(source->sampleRate(), row.rate);
        std::vector<float> buffer(2 * 4096);
        std::int64_t frames = 0;
        bool finite = true;
        while (const std::size_t got = source->render(buffer.data(), 4096)) {
            frames += static_cast<std::int64_t>(got);
            for (std::size_t i = 0; i < 2 * got; ++i) finite = finite && std::isfinite(buffer[i]);
            ASSERT_LE(frames, row.frames + 10 * row.rate) << "endless";
        }
        EXPECT_EQ(frames, row.frames);
        EXPECT_TRUE(finite);
        // A seek into the middle and one past the claimed end are safe.
        source->seek(std::max<std::int64_t>(0, source->lengthMs() / 2));
        source->render(buffer.data(), 4096);
        source->seek(source->lengthMs() + 1000);
        EXPECT_EQ(source->render(buffer.data(), 4096), 0u);
    }
    if (row.format != Format::kOther) {
        // Through the loader (libsndfile's refusals go on to the FFmpeg
        // entry): a source or a reason.
        auto source = openSource(path, &why);
        EXPECT_TRUE(source || !why.empty());
    }
}

std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    std::string name;
    for (const char* c = info.param.file; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Corpus, SndfileCorpus, ::testing::ValuesIn(kRows), rowName);

// Every row of FORMATS.tsv is in the table above, so that a file added to
// the corpus gets an expectation.
TEST(SndfileCorpusTable, CoversFormatsTsv) {
    std::ifstream in(corpusDir() + "/FORMATS.tsv");
    if (!in) GTEST_SKIP() << "no corpus at " << corpusDir();
    std::set<std::string> listed;
    for (const Row& row : kRows) listed.insert(std::string("taglib-test-data/") + row.file);
    int rows = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        ++rows;
        const std::string path = line.substr(0, line.find('\t'));
        EXPECT_TRUE(listed.count(path)) << path << " has no expectation";
    }
    EXPECT_EQ(rows, static_cast<int>(std::size(kRows)));
}

}  // namespace
}  // namespace velquora::audio
