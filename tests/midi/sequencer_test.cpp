// The sequencer against a recording synthesizer: event frames, end of stream, seeking.
#include "platform/audio/midi/sequencer.h"

#include <gtest/gtest.h>

#include "tests/midi/fake_sink.h"
#include "tests/midi/smf_builder.h"

namespace velquora::audio::midi {
namespace {

using namespace test;

// 48 frames per millisecond, so times given in whole milliseconds fall on whole frames.
constexpr int kRate = 48000;

// Returns null when the reader rejects the file. The tests use the result unchecked, so the bytes
// passed here have to parse. Callers declare the log before the sequencer, so the log is destroyed
// last.
std::unique_ptr<Sequencer> sequence(const Bytes& file, SinkLog& log, int rate = kRate) {
    auto song = parseSmf(file);
    if (!song) return nullptr;
    return std::make_unique<Sequencer>(std::move(*song), std::make_unique<FakeSink>(log), rate);
}

// Renders to the end in blocks of `block` frames; returns every frame.
std::vector<float> renderAll(Source& src, std::size_t block) {
    // Two floats per frame, left and right interleaved.
    std::vector<float> all, buf(2 * block);
    // The last block may be short, so only the first 2 * n floats are taken; a count of 0 means
    // the song is over.
    for (std::size_t n; (n = src.render(buf.data(), block)) > 0;)
        all.insert(all.end(), buf.begin(), buf.begin() + 2 * n);
    return all;
}

// 480 per quarter; 120 bpm, then 240 bpm from beat 1: beat 1 is at 0.5 s,
// beat 2 at 0.75 s, beat 3 at 1 s.
const Bytes kTempoChange = smf(1, 480,
                               {Track().tempo(480, 250000).end(),
                                Track().on(0, 0, 60).on(960, 0, 62).off(480, 0, 62).off(0, 0, 60).end()});

// The parameter is the block size in frames passed to each render call.
class BlockSizes : public ::testing::TestWithParam<std::size_t> {};

// Splitting the song into blocks must not move any event. The second note is at tick 960: 480
// ticks at 0.5 s per beat, then 480 at 0.25 s, which gives 0.75 s, or frame 36000 at 48000 Hz and
// 33075 at 44100 Hz.
TEST_P(BlockSizes, EventsArriveAtTheirExactFrameAlongTheTempoMap) {
    for (int rate : {kRate, 44100}) {
        SinkLog log;
        auto seq = sequence(kTempoChange, log, rate);
        renderAll(*seq, GetParam());
        const std::vector<Sent> expected = {
            {0, kReset, 0, 0},    {0, 0x90, 60, 100},   {rate * 3 / 4, 0x90, 62, 100},
            {rate, 0x80, 62, 64}, {rate, 0x80, 60, 64},
        };
        // The comparison covers order too: both note-offs fall on the same frame and must keep the
        // order they have in the file, 62 before 60.
        EXPECT_EQ(log.sent, expected) << "rate " << rate;
    }
}

// From one frame per call up to 1048576, which holds the whole song and its tail in a single call.
INSTANTIATE_TEST_SUITE_P(Sequencer, BlockSizes, ::testing::Values(1, 63, 441, 4096, 1 << 20));

TEST(Sequencer, EndsOneSilenceCheckAfterTheLastTrackWhenAllIsQuiet) {
    SinkLog log;
    auto seq = sequence(kTempoChange, log);
    EXPECT_EQ(seq->lengthMs(), 1000);
    const auto audio = renderAll(*seq, 1000);
    // The song is 48000 frames long and the silence check adds 10 ms, 480 frames, giving 48480.
    EXPECT_EQ(audio.size() / 2, std::size_t(kRate + kRate / 100));
    float buf[2];
    // A finished sequencer keeps returning 0 until something seeks it.
    EXPECT_EQ(seq->render(buf, 1), 0u);
}

// The note never gets its note-off, so the output never falls silent and only the tail limit can
// stop it. The track ends at tick 480, 0.5 s at the default tempo, or frame 24000.
TEST(Sequencer, HeldNoteEndsAtTheTailLimitFadingOut) {
    SinkLog log;
    auto seq = sequence(smf(0, 480, {Track().on(0, 0, 60).end(480)}), log);
    const auto audio = renderAll(*seq, 777);
    const std::size_t end = kRate / 2, frames = audio.size() / 2;
    ASSERT_EQ(frames, end + std::size_t(kRate) * kMaxTailMs / 1000);
    const std::size_t fadeStart = frames - std::size_t(kRate) * kFadeMs / 1000;
    EXPECT_FLOAT_EQ(audio[2 * (fadeStart - 1)], 0.5f);
    // Starts one frame into the fade, because the first fade frame may still be at full level.
    // ASSERT stops at the first bad frame instead of reporting thousands.
    for (std::size_t i = fadeStart + 1; i < frames; ++i) ASSERT_LT(audio[2 * i], audio[2 * (i - 1)]) << i;
    EXPECT_LT(audio.back(), 1e-3f);
}

// Program 5 at 0, controller at 100 ms, program 7 at 200 ms, pitch bend at
// 250 ms, notes at 0, 300 and 400 ms (1 tick = 1 ms).
const Bytes kSeekable = smf(0, 500,
                            {Track()
                                 .program(0, 0, 5)
                                 .on(0, 0, 60)
                                 .cc(100, 0, 7, 90)
                                 .off(0, 0, 60)
                                 .program(100, 0, 7)
                                 .raw(50, {0xE0, 0x00, 0x50})
                                 .on(50, 0, 64)
                                 .on(100, 0, 67)
                                 .off(100, 0, 64)
                                 .off(0, 0, 67)
                                 .end()});

// Events strictly before the target are sent during the seek, notes left out; an event exactly at
// the target is left for rendering. So a seek to 300 ms starts note 64 at frame 0, while one to
// 350 ms skips it and first hears 67 after 50 ms, 2400 frames. At -20 the target becomes 0, and
// the program change there is not chased.
TEST(Sequencer, SeekReplaysStateButNoNotesAndLandsOnTheFrame) {
    struct Case {
        std::int64_t ms;
        std::vector<Sent> chased;  // after the reset, before any rendering
        std::int64_t firstNoteIn;  // frames after the seek
        int firstNote;
    };
    const std::vector<Case> cases = {
        {350, {{0, 0xC0, 5, 0}, {0, 0xB0, 7, 90}, {0, 0xC0, 7, 0}, {0, 0xE0, 0, 0x50}}, kRate / 20, 67},
        {300, {{0, 0xC0, 5, 0}, {0, 0xB0, 7, 90}, {0, 0xC0, 7, 0}, {0, 0xE0, 0, 0x50}}, 0, 64},
        {150, {{0, 0xC0, 5, 0}, {0, 0xB0, 7, 90}}, kRate * 3 / 20, 64},
        {-20, {}, 0, 60},
    };
    for (const auto& c : cases) {
        SinkLog log;
        auto seq = sequence(kSeekable, log);
        float buf[2 * 100];
        seq->render(buf, 100);  // play a little first, as a listener would
        log.sent.clear();
        // Zeroed so that logged frames count from the seek, not from the start of the test.
        log.rendered = 0;
        seq->seek(c.ms);
        EXPECT_EQ(seq->positionFrames(), std::max<std::int64_t>(c.ms, 0) * kRate / 1000);
        ASSERT_FALSE(log.sent.empty());
        EXPECT_EQ(log.sent.front().status, kReset) << c.ms;
        // Both program changes are expected when both lie before the target: the replay sends
        // every one in order, not just the latest.
        EXPECT_EQ(std::vector<Sent>(log.sent.begin() + 1, log.sent.end()), c.chased) << c.ms;
        renderAll(*seq, 512);
        const auto notes = log.notesOn();
        ASSERT_FALSE(notes.empty()) << c.ms;
        EXPECT_EQ(notes.front().frame, c.firstNoteIn) << c.ms;
        EXPECT_EQ(notes.front().d1, c.firstNote) << c.ms;
    }
}

TEST(Sequencer, SeekPastTheEndClampsAndSeekAfterTheEndPlaysAgain) {
    SinkLog log;
    auto seq = sequence(kSeekable, log);
    seq->seek(1'000'000);
    // The song lasts 500 ms, so the position stops at frame 24000.
    EXPECT_EQ(seq->positionFrames(), std::int64_t(seq->lengthMs()) * kRate / 1000);
    renderAll(*seq, 512);
    EXPECT_TRUE(log.notesOn().empty());
    seq->seek(0);
    const auto audio = renderAll(*seq, 512);
    EXPECT_EQ(log.notesOn().size(), 3u);
    // At least, not exactly, the song's length, since the tail comes on top.
    EXPECT_GE(audio.size() / 2, std::size_t(seq->lengthMs()) * kRate / 1000);
}

}  // namespace
}  // namespace velquora::audio::midi
