// The file reader: formats, running status, damaged and odd files, tempo map.
#include "platform/audio/midi/smf.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>

#include "platform/audio/midi/sequencer.h"
#include "tests/midi/fake_sink.h"
#include "tests/midi/smf_builder.h"

namespace velquora::audio::midi {
namespace {

using namespace test;

// With 500 ticks per quarter and the default 120 bpm, a tick is exactly 1 ms.
constexpr std::uint16_t kDiv = 500;
// Milliseconds to the microseconds that songs are timed in.
constexpr std::int64_t ms(std::int64_t n) { return n * 1000; }

// A song event flattened to plain numbers, so whole lists can be compared and printed.
struct Ev {
    std::int64_t us;
    int status, d1, d2;
    bool operator==(const Ev&) const = default;
};

// Lets a failed comparison show readable events, with the status in hex and the rest in decimal.
std::ostream& operator<<(std::ostream& os, const Ev& e) {
    return os << "{" << e.us << "us " << std::hex << e.status << " " << std::dec << e.d1 << " " << e.d2
              << "}";
}

std::vector<Ev> eventsOf(const Song& s) {
    std::vector<Ev> out;
    for (const auto& e : s.events) {
        // The body of a SysEx is not held in the two data bytes, so it is compared as zeros here
        // and has a test of its own.
        if (e.status == kSysEx) {
            out.push_back({e.timeUs, kSysEx, 0, 0});
        } else {
            out.push_back({e.timeUs, e.status, e.data1(), e.data2()});
        }
    }
    return out;
}

// `name` becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct Case {
    std::string name;
    Bytes file;
    std::vector<Ev> events;
    std::int64_t lengthUs;
};

// GoogleTest finds this by name and prints it in place of a dump of the file's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// One tick is 1 ms here, so the note lasts 100 ms and the end-of-track event stretches the song to
// 200 ms.
const Bytes kFormat0 = smf(0, kDiv, {Track().on(0, 0, 60).off(100, 0, 60).end(100)});

// Expected times follow from the tick length. In the format 1 case the tempo doubles the tick to 2
// ms at tick 100, so the note at tick 150 falls at 100 + 50 * 2 = 200 ms. In format 2 the first
// track lasts 100 ticks of 2 ms; the second starts at 200 ms with 1 ms ticks again, putting its
// note at 210 ms and its end at 250 ms. At 29.97 fps, 3000 ticks are 30 frames, or 1.001 s.
std::vector<Case> cases() {
    return {
        {"Format0", kFormat0, {{0, 0x90, 60, 100}, {ms(100), 0x80, 60, 64}}, ms(200)},
        {"Format1MergesTracksAndTakesTempoFromAnyTrack",
         smf(1, kDiv,
             {Track().program(0, 0, 5).tempo(100, 1000000).end(),
              Track().program(0, 1, 6).on(50, 1, 60).on(100, 1, 62).end()}),
         {{0, 0xC0, 5, 0}, {0, 0xC1, 6, 0}, {ms(50), 0x91, 60, 100}, {ms(200), 0x91, 62, 100}},
         ms(200)},
        {"Format2PlaysTracksInTurnEachFrom120Bpm",
         smf(2, kDiv, {Track().tempo(0, 1000000).on(0, 0, 60).end(100), Track().on(10, 0, 62).end(40)}),
         {{0, 0x90, 60, 100}, {ms(210), 0x90, 62, 100}},
         ms(250)},
        {"RunningStatusSurvivesMetaEvent",
         smf(0, kDiv, {Track().on(0, 0, 60).text(10, "x").raw(10, {62, 100}).end()}),
         {{0, 0x90, 60, 100}, {ms(20), 0x90, 62, 100}},
         ms(20)},
        {"RunningStatusSurvivesSysEx",
         smf(0, kDiv, {Track().on(0, 0, 60).sysex(10, {0x7E, 0x7F, 0x09, 0x01}).raw(10, {62, 100}).end()}),
         {{0, 0x90, 60, 100}, {ms(10), kSysEx, 0, 0}, {ms(20), 0x90, 62, 100}},
         ms(20)},
        {"UnknownChunksAreSkipped",
         header(1, 2, kDiv) + chunk("XFIH", {1, 2, 3}) + chunk("MTrk", Track().on(5, 0, 60).end().bytes()) +
             chunk("Junk", {'M', 'T', 'r', 'k', '!'}) + chunk("MTrk", Track().on(7, 1, 61).end().bytes()),
         {{ms(5), 0x90, 60, 100}, {ms(7), 0x91, 61, 100}},
         ms(7)},
        {"ChunkLengthPastEndOfFile",
         header(0, 1, kDiv) + chunk("MTrk", Track().on(0, 0, 60).off(100, 0, 60).bytes(), 0x7FFFFFFF),
         {{0, 0x90, 60, 100}, {ms(100), 0x80, 60, 64}},
         ms(100)},
        {"TrackWithoutEndOfTrackEndsAtLastEvent",
         smf(0, kDiv, {Track().on(0, 0, 60).off(250, 0, 60)}),
         {{0, 0x90, 60, 100}, {ms(250), 0x80, 60, 64}},
         ms(250)},
        {"EventCutShortByEndOfFileIsDropped",
         smf(0, kDiv, {Track().on(0, 0, 60).raw(100, {0x80, 60})}),
         {{0, 0x90, 60, 100}},
         ms(100)},
        {"MetaLengthPastEndOfTrack",
         smf(0, kDiv, {Track().on(0, 0, 60).raw(10, {0xFF, 0x01, 0x7F, 'a'})}),
         {{0, 0x90, 60, 100}},
         ms(10)},
        {"DataBytesBeforeAnyStatusAreSkipped",
         smf(0, kDiv, {Track().raw(3, {60, 100, 0x90, 62, 100}).end(10)}),
         {{ms(3), 0x90, 62, 100}},
         ms(13)},
        {"TempoZeroIsIgnored",
         smf(0, kDiv, {Track().tempo(0, 1000000).tempo(10, 0).on(10, 0, 60).end()}),
         {{ms(40), 0x90, 60, 100}},
         ms(40)},
        {"DataBytesAbove127AreMasked",
         smf(0, kDiv, {Track().raw(0, {0x90, 60, 0xC8}).raw(10, {0x80, 0xBC, 0x40}).end()}),
         {{0, 0x90, 60, 0x48}, {ms(10), 0x80, 60, 64}},
         ms(10)},
        {"StraySystemBytesAreSkippedWithTheirData",
         smf(0, kDiv,
             {Track()
                  .raw(0, {0xF1, 0x7F})
                  .raw(0, {0xF2, 1, 2})
                  .raw(0, {0xF3, 3})
                  .raw(0, {0xF6})
                  .raw(0, {0xF8})
                  .on(0, 0, 60)
                  .raw(5, {0xFE})
                  .raw(5, {0x80, 60, 0})
                  .end()}),
         {{0, 0x90, 60, 100}, {ms(10), 0x80, 60, 0}},
         ms(10)},
        {"OnlyWholeSysExReachesTheSynth",
         smf(0, kDiv,
             {Track().raw(0, {0xF0, 2, 0x7E, 0x7F}).raw(0, {0xF7, 2, 0x90, 0x3C}).on(10, 0, 60).end()}),
         {{ms(10), 0x90, 60, 100}},
         ms(10)},
        {"Smpte25FpsIgnoresTempo",
         smf(0, 0xE728, {Track().tempo(0, 1000000).on(100, 0, 60).end(100)}),  // 25 fps x 40 = 1 ms
         {{ms(100), 0x90, 60, 100}},
         ms(200)},
        {"Smpte2997Fps",
         smf(0, 0xE364, {Track().on(3000, 0, 60).end()}),  // 30 frames of 100 ticks at 29.97 fps
         {{1001000, 0x90, 60, 100}},
         1001000},
        {"DivisionZeroCountsAs96PerQuarter",
         smf(0, 0, {Track().on(96, 0, 60).end()}),
         {{500000, 0x90, 60, 100}},
         500000},
        {"RmidIsUnwrapped", rmid(kFormat0), {{0, 0x90, 60, 100}, {ms(100), 0x80, 60, 64}}, ms(200)},
        {"LongestDeltaIsExact",
         smf(0, 0x7FFF, {Track().on(0x0FFFFFFF, 0, 60).end()}),
         {{0x0FFFFFFFLL * 500000 / 0x7FFF, 0x90, 60, 100}},
         0x0FFFFFFFLL * 500000 / 0x7FFF},
        {"NothingAfterADayIsKept",
         smf(0, 96, {Track().on(0, 0, 60).on(0x0FFFFFFF, 0, 62).end()}),
         {{0, 0x90, 60, 100}},
         kMaxSongUs},
    };
}

class SmfCases : public ::testing::TestWithParam<Case> {};

TEST_P(SmfCases, EventsAndLength) {
    const Case& c = GetParam();
    const auto song = parseSmf(c.file);
    // Stops the test here, since the optional is dereferenced below.
    ASSERT_TRUE(song.has_value());
    EXPECT_EQ(eventsOf(*song), c.events);
    EXPECT_EQ(song->lengthUs, c.lengthUs);
}

INSTANTIATE_TEST_SUITE_P(Smf, SmfCases, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// The builder writes F0, a length of 5, the four bytes and F7; the song must give back just the
// four.
TEST(Smf, SysExBodyIsKeptWithoutFramingBytes) {
    const auto song = parseSmf(smf(0, kDiv, {Track().sysex(0, {0x41, 0x10, 0x42, 0x12}).end()}));
    ASSERT_TRUE(song && song->events.size() == 1);
    const auto body = song->sysexBody(song->events[0]);
    EXPECT_EQ(Bytes(body.begin(), body.end()), (Bytes{0x41, 0x10, 0x42, 0x12}));
}

// Each input fails at a different point: nothing to read, a header with no track after it, a
// header body of four bytes instead of six, a RIFF wrapper with no data chunk, and a different
// file signature.
TEST(Smf, RejectsWhatIsNotAMidiFile) {
    const std::vector<std::pair<const char*, Bytes>> inputs = {
        {"empty", {}},
        {"header only", header(0, 1, kDiv)},
        {"short header", chunk("MThd", {0, 0, 0, 1})},
        {"RMID without data", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'R', 'M', 'I', 'D'}},
        {"clip", Bytes{'S', 'M', 'F', '2', 'C', 'L', 'I', 'P', 0, 0, 0, 0}},
    };
    for (const auto& [name, bytes] : inputs) EXPECT_FALSE(parseSmf(bytes).has_value()) << name;
}

// 65535 is the largest track count the 16-bit header field can hold.
TEST(Smf, SixtyFiveThousandTracksMergeInOrder) {
    Bytes file = header(1, 65535, kDiv);
    // Moving `file` into operator+ reuses its buffer; copying the growing file for every track
    // would make the loop quadratic.
    for (int i = 0; i < 65535; ++i)
        file = std::move(file) + chunk("MTrk", Track().on(i % 7, i % 16, 60).end(10).bytes());
    const auto song = parseSmf(file);
    ASSERT_TRUE(song.has_value());
    EXPECT_EQ(song->tracks, 65535);
    ASSERT_EQ(song->events.size(), 65535u);
    for (std::size_t i = 1; i < song->events.size(); ++i) {
        const auto &a = song->events[i - 1], &b = song->events[i];
        ASSERT_LE(a.timeUs, b.timeUs);
        // Track i plays channel i % 16 at i % 7 ms: within a time, track order
        // means each channel is 7 past the one before.
        if (a.timeUs == b.timeUs) {
            // Tracks sharing a time are 7 apart, so their channels step by 7 modulo 16: tracks 0,
            // 7 and 14 all play at 0 ms, on channels 0, 7 and 14, and track 21 follows on channel
            // 5.
            ASSERT_EQ(b.channel(), (a.channel() + 7) % 16) << i;
        }
    }
    // Track 0 plays at 0 ms on channel 0, so it comes first.
    EXPECT_EQ(song->events.front().channel(), 0);
    // The latest note is at 6 ms and its track ends 10 ms after it.
    EXPECT_EQ(song->lengthUs, ms(16));
}

// The deltas add up to about 5.4e13 ticks, far beyond 32 bits, so the running time must neither
// wrap nor pass the limit.
TEST(Smf, ManyHugeDeltasEndAtTheDayLimit) {
    Track t;
    // Empty text events, which advance the time without adding anything to the song.
    for (int i = 0; i < 200000; ++i) t.raw(0x0FFFFFFF, {0xFF, 0x01, 0x00});
    // This note comes after the limit and must be dropped, leaving the song empty.
    t.on(0, 0, 60).end();
    const auto song = parseSmf(smf(0, kDiv, {t}));
    ASSERT_TRUE(song.has_value());
    EXPECT_TRUE(song->events.empty());
    EXPECT_EQ(song->lengthUs, kMaxSongUs);
}

// Whatever the damage, what comes out is ordered, within the song, and
// playable: cut at every length, and with bytes changed at random (fixed seed).
TEST(Smf, DamagedFilesStillGiveAConsistentSong) {
    // Holds tempo, text, SysEx, a running-status note and all seven kinds of channel message, so
    // that cuts and changed bytes can hit each of them.
    const Bytes good =
        smf(1, 96,
            {Track().tempo(0, 400000).text(0, "title").sysex(0, {0x7E, 0x7F, 0x09, 0x01}).end(384),
             Track()
                 .program(0, 1, 24)
                 .on(0, 1, 60)
                 .raw(24, {62, 90})
                 .raw(0, {0xA1, 62, 30})
                 .raw(0, {0xD1, 40})
                 .raw(12, {0xE1, 0x10, 0x50})
                 .cc(12, 1, 64, 127)
                 .off(48, 1, 60)
                 .off(0, 1, 62)
                 .end()});
    int played = 0;
    // ASSERT in here leaves the lambda, not the test, so the caller has to look for a fatal
    // failure itself.
    auto check = [&](const Bytes& file) {
        const auto song = parseSmf(file);
        // Rejecting a damaged file is a valid result; the rules below apply to files that parse.
        if (!song) return;
        ++played;
        // Starting from 0 also rules out negative times.
        std::int64_t last = 0;
        for (const auto& e : song->events) {
            ASSERT_GE(e.timeUs, last);
            ASSERT_LE(e.timeUs, song->lengthUs);
            ASSERT_TRUE(e.status >= 0x80);
            if (e.status == kSysEx) {
                // A body is part of the song's shared SysEx bytes, so it can't be longer than all
                // of them.
                ASSERT_LE(song->sysexBody(e).size(), song->sysex.size());
            }
            last = e.timeUs;
        }
        ASSERT_LE(song->lengthUs, kMaxSongUs);
        SinkLog log;
        // Takes a copy of the song. Nothing is asserted about the sound: the render, the seek to
        // the middle and the second render just have to get through whatever events survived.
        Sequencer seq(*song, std::make_unique<FakeSink>(log), 8000);
        float buf[2 * 256];
        seq.render(buf, 256);
        seq.seek(seq.lengthMs() / 2);
        seq.render(buf, 256);
    };
    // Both ends are included: the empty file and the undamaged one.
    for (std::size_t n = 0; n <= good.size(); ++n)
        check(Bytes(good.begin(), good.begin() + std::ptrdiff_t(n)));
    // The standard fixes the output of mt19937 for a given seed, so a failing round comes back on
    // every run.
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; ++round) {
        Bytes file = good;
        // Changes at most four bytes: a position can be drawn twice, and a new value can equal the
        // old one.
        for (int k = 0; k < 4; ++k) file[rng() % file.size()] = std::uint8_t(rng());
        check(file);
        // Without this, the remaining rounds would go on after a failure inside the lambda.
        if (HasFatalFailure()) return;
    }
    // Guards against an empty success: if the reader turned nearly everything down, the checks
    // above would hardly run. Cut files that parse count as well as the 3000 changed ones.
    EXPECT_GT(played, 1500);  // most damage is past the header, so most files still play
}

}  // namespace
}  // namespace velquora::audio::midi
