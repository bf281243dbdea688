// The public MIDI path with the real synthesizer: recognising files, onset
// timing in rendered audio, synthesizer reuse, SoundFont search, and the
// third-party corpus.
#include "platform/audio/midi/midi.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/audio/midi/level.h"
#include "platform/audio/midi/soundfont.h"
#include "platform/audio/midi/synth.h"
#include "tests/midi/smf_builder.h"
#include "tests/support/support.h"

namespace velquora::audio::midi {
namespace {

using namespace test;
namespace fs = std::filesystem;

constexpr int kRate = 44100;

bool haveSoundFont() { return !soundFontCandidates().empty(); }

std::vector<float> renderAll(Source& src, std::size_t maxFrames = SIZE_MAX) {
    std::vector<float> all, buf(2 * 4096);
    std::size_t n;
    while (all.size() / 2 < maxFrames && (n = src.render(buf.data(), 4096)) > 0)
        all.insert(all.end(), buf.begin(), buf.begin() + 2 * n);
    return all;
}

// Exactly `frames` frames, fewer only at the end of the stream.
std::vector<float> renderFrames(Source& src, std::size_t frames) {
    std::vector<float> out(2 * frames);
    std::size_t done = 0;
    for (std::size_t n; done < frames && (n = src.render(out.data() + 2 * done,
                                                         std::min<std::size_t>(frames - done, 4096))) > 0;)
        done += n;
    out.resize(2 * done);
    return out;
}

// What the MIDI path adds to the synthesizer's own level (level.h): the
// bounds below are the synthesizer's, times this.
const float kPathGain = std::pow(10.0f, kMidiGainDb / 20.0f);

// The effects' modulators do not restart with a song, so the same song is
// the same only to within 5e-3 of the synthesizer's output (about -46 dBFS).
void expectSameSound(const std::vector<float>& a, const std::vector<float>& b) {
    ASSERT_EQ(a.size(), b.size());
    float diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff = std::max(diff, std::fabs(a[i] - b[i]));
    EXPECT_LT(diff, 5e-3f * kPathGain);
}

float peak(const std::vector<float>& v, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    float p = 0;
    for (std::size_t i = from; i < std::min(to, v.size()); ++i) p = std::max(p, std::fabs(v[i]));
    return p;
}

TEST(Midi, NotMidiIsRecognisedAndRefused) {
    const std::vector<std::pair<const char*, Bytes>> inputs = {
        {"empty", {}},
        {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}},
        {"gzip", Bytes{0x1F, 0x8B, 0x08, 0x00, 0, 0, 0, 0, 0, 3, 'M', 'T', 'h', 'd'}},
        {"MIDI 2.0 clip", Bytes{'S', 'M', 'F', '2', 'C', 'L', 'I', 'P', 0, 0, 0, 0, 0, 0, 0, 0}},
        {"RIFF WAVE", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}},
    };
    for (const auto& [name, bytes] : inputs) {
        EXPECT_FALSE(looksLikeMidi(bytes)) << name;
        EXPECT_EQ(openMidiSource(bytes, kRate), nullptr) << name;
    }
    // Looks like MIDI, but there is nothing to play.
    EXPECT_TRUE(looksLikeMidi(header(0, 1, 96)));
    EXPECT_EQ(openMidiSource(header(0, 1, 96), kRate), nullptr);
    EXPECT_TRUE(looksLikeMidi(rmid(smf(0, 96, {Track().end()}))));
}

// Piano C5 at beat 2, after a change to 240 bpm at beat 1: 0.75 s.
const Bytes kLateNote =
    smf(1, 480, {Track().tempo(480, 250000).end(), Track().on(960, 0, 72, 127).off(480, 0, 72).end()});

TEST(Midi, NoteSoundsFromItsFrameInRenderedAudio) {
    if (!haveSoundFont()) GTEST_SKIP() << "no SoundFont installed";
    auto src = openMidiSource(kLateNote, kRate);
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->lengthMs(), 1000);
    const auto audio = renderAll(*src);
    const std::size_t due = kRate * 3 / 4;
    std::size_t onset = 0;
    while (onset < audio.size() / 2 && std::fabs(audio[2 * onset]) < 1e-4f &&
           std::fabs(audio[2 * onset + 1]) < 1e-4f)
        ++onset;
    // FluidSynth starts voices on its 64-frame block grid.
    EXPECT_GE(onset, due);
    EXPECT_LE(onset, due + 64 + 16);
    EXPECT_GT(peak(audio), 0.01f);
    // The stream stops within the release tail.
    EXPECT_LE(audio.size() / 2, std::size_t(kRate) + std::size_t(kRate) * 2);
}

// Strings with full reverb and chorus, held: the most a song can leave behind.
const Bytes kLoud = smf(0, 96,
                        {Track()
                             .program(0, 0, 48)
                             .cc(0, 0, 91, 127)
                             .cc(0, 0, 93, 127)
                             .cc(0, 0, 64, 127)
                             .raw(0, {0xE0, 0x00, 0x60})
                             .on(0, 0, 60, 127)
                             .on(0, 0, 64, 127)
                             .end(960)});

std::vector<float> renderAfterLoud(const Bytes& song) {
    {
        auto loud = openMidiSource(kLoud, kRate);
        if (!loud) return {};
        std::vector<float> buf(2 * 10000);
        loud->render(buf.data(), 10000);  // dropped while sounding
    }
    auto src = openMidiSource(song, kRate);
    return src ? renderAll(*src) : std::vector<float>{};
}

TEST(Midi, NextSongStartsCleanOnAReusedSynthesizer) {
    if (!haveSoundFont()) GTEST_SKIP() << "no SoundFont installed";
    const auto audio = renderAfterLoud(kLateNote);
    ASSERT_FALSE(audio.empty());
    const std::size_t due = kRate * 3 / 4;
    EXPECT_LT(peak(audio, 0, 2 * due), 1e-6f);  // nothing carried over
    EXPECT_GT(peak(audio, 2 * due), 0.01f);
    // The same song sounds the same whatever played before it.
    auto quiet = openMidiSource(kLateNote, kRate);
    ASSERT_NE(quiet, nullptr);
    expectSameSound(renderAll(*quiet), audio);
}

TEST(Midi, SeekCutsWhatWasSounding) {
    if (!haveSoundFont()) GTEST_SKIP() << "no SoundFont installed";
    // A held note from 0, a second note at 2 s; seek to 1.5 s.
    auto src = openMidiSource(smf(0, 500, {Track().on(0, 0, 60).on(2000, 0, 67).end(500)}), kRate);
    ASSERT_NE(src, nullptr);
    std::vector<float> buf(2 * 4096);
    src->render(buf.data(), 4096);
    ASSERT_GT(peak(buf), 0.01f);
    src->seek(1500);
    // Up to just before the second note only the reverb of the cut one may
    // ring on, far below it.
    const auto audio = renderFrames(*src, kRate / 2 - 128);
    EXPECT_LT(peak(audio), 1e-3f * kPathGain);
}

TEST(Midi, TwoSourcesAtOnceDoNotShareASynthesizer) {
    if (!haveSoundFont()) GTEST_SKIP() << "no SoundFont installed";
    const auto alone = renderAfterLoud(kLateNote);
    auto one = openMidiSource(kLateNote, kRate);
    auto two = openMidiSource(kLoud, kRate);
    ASSERT_TRUE(one && two);
    std::vector<float> a, buf(2 * 1000);
    for (std::size_t n; (n = one->render(buf.data(), 1000)) > 0;) {
        a.insert(a.end(), buf.begin(), buf.begin() + 2 * n);
        two->render(buf.data(), 1000);
    }
    expectSameSound(a, alone);
}

TEST(Midi, SoundFontSearchPrefersTheProgramFolder) {
    const fs::path root = fs::temp_directory_path() / ("velquora-sf2-" + std::to_string(::getpid()));
    const fs::path exe = root / "bin", sys = root / "sys";
    fs::create_directories(exe);
    fs::create_directories(sys);
    for (const fs::path& p :
         {exe / "b.sf2", exe / "a.SF2", exe / "default.sf2", exe / "notes.txt", sys / "y.sf2", sys / "x.sf2"})
        std::ofstream(p) << "x";
    const fs::path files[] = {sys / "y.sf2", root / "missing.sf2"};
    const fs::path dirs[] = {sys, root / "missing"};
    const std::vector<fs::path> expected = {exe / "default.sf2", exe / "a.SF2", exe / "b.sf2", sys / "y.sf2",
                                            sys / "x.sf2"};
    EXPECT_EQ(soundFontCandidates(exe, files, dirs), expected);
    fs::remove_all(root);
}

// ---- Third-party corpus: every MIDI row of MANIFEST.tsv ----

using Row = support::CorpusRow;

std::vector<Row> manifestRows() {
    // MIDI rows, and files that are neither MIDI nor MP3 (they must be refused).
    std::vector<Row> rows = support::corpusRows(VELQUORA_CORPUS_DIR, {"mid", "other"});
    if (rows.empty()) rows.push_back({"", "", "absent"});
    return rows;
}
}  // namespace
}  // namespace velquora::audio::midi

namespace velquora::support {
void PrintTo(const CorpusRow& r, std::ostream* os) { *os << r.path; }
}  // namespace velquora::support

namespace velquora::audio::midi {
namespace {

class Corpus : public ::testing::TestWithParam<Row> {};

// Tolerances: lengthMs() within 50 ms of the listed duration; the audio
// rendered is the length plus at most the release tail (2 s + one 10 ms
// check). Audio longer than 12 s is checked at its first 8 s and, after a
// seek, its last 2 s and tail, to keep the suite quick.
constexpr std::size_t kFullRenderFrames = 12 * kRate;
constexpr std::size_t kHeadFrames = 8 * kRate;
constexpr std::int64_t kLengthToleranceMs = 50;

TEST_P(Corpus, BehavesAsListed) {
    const Row& row = GetParam();
    if (row.expected == "absent") GTEST_SKIP() << "no corpus at " << VELQUORA_CORPUS_DIR;
    if (!haveSoundFont()) GTEST_SKIP() << "no SoundFont installed";
    std::ifstream in(fs::path(VELQUORA_CORPUS_DIR) / row.path, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto src = openMidiSource(bytes, kRate);

    if (row.expected == "reject" || row.expected == "reject-or-silent") {
        if (src && row.expected == "reject-or-silent") {
            EXPECT_LT(peak(renderAll(*src, kHeadFrames)), 1e-4f);
        } else {
            EXPECT_EQ(src, nullptr);
        }
        return;
    }
    if (row.expected == "plays-silent") {
        if (src) {
            EXPECT_LT(peak(renderAll(*src, kFullRenderFrames)), 1e-4f);
        }
        return;
    }
    ASSERT_NE(src, nullptr);
    // Damaged files ("lenient-plays") must play like the rest, as far as they
    // have a listed duration: the reader takes what parses.
    const bool plays = row.expected == "plays" || (row.expected == "lenient-plays" && row.seconds > 0);
    if (plays) {
        EXPECT_NEAR(double(src->lengthMs()), row.seconds * 1000, kLengthToleranceMs);
    }

    const std::size_t lengthFrames = std::size_t(src->lengthMs()) * kRate / 1000;
    const std::size_t maxTail = std::size_t(kRate) * kMaxTailMs / 1000 + kRate / 100;
    const auto head = renderAll(*src, lengthFrames <= kFullRenderFrames ? SIZE_MAX : kHeadFrames);
    for (float s : head) ASSERT_TRUE(std::isfinite(s));
    float loudest = peak(head);
    if (lengthFrames <= kFullRenderFrames) {
        EXPECT_GE(head.size() / 2, lengthFrames);
        EXPECT_LE(head.size() / 2, lengthFrames + maxTail);
    } else {
        // Jump near the end: the rest plays out and stops within the tail.
        src->seek(src->lengthMs() - 2000);
        const auto tail = renderAll(*src);
        for (float s : tail) ASSERT_TRUE(std::isfinite(s));
        EXPECT_GE(tail.size() / 2, std::size_t(2 * kRate) - 1);
        EXPECT_LE(tail.size() / 2, std::size_t(2 * kRate) + maxTail);
        loudest = std::max(loudest, peak(tail));
    }
    // Some files are silent for minutes (PiDamaged plays its notes in its
    // last second): what was rendered, start and end, must have sound.
    if (plays) {
        EXPECT_GT(loudest, 1e-3f);
    }
}

INSTANTIATE_TEST_SUITE_P(Midi, Corpus, ::testing::ValuesIn(manifestRows()), [](const auto& info) {
    std::string name = info.param.path.empty() ? "absent" : info.param.path;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

}  // namespace
}  // namespace velquora::audio::midi
