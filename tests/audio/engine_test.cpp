// The engine as the handlers drive it, through a manual output the test pulls.
#include "platform/audio/engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>
#include <numbers>
#include <thread>
#include <tuple>

#include "platform/audio/midi/midiout_sink.h"
#include "platform/audio/output/mixer.h"
#include "tests/audio/support.h"
#include "tests/midi/smf_builder.h"

namespace velquora::audio {
namespace {

using namespace test;
// Sample rate of most fixtures. Pull counts are in stereo frames, so kRate / 2 frames is half a
// second of sound.
constexpr int kRate = 44100;
constexpr double kLevel = 0.5;  // the fixtures' amplitude

// A two-second 440 Hz tone at half scale in a folder named with Chinese
// characters and spaces.
std::string tone() { return makeSineMp3("正弦 440 赫兹.mp3", kRate, 2, 2.0, 440.0, kLevel); }

// Each test gets its own engine with manual output, so sound advances as the test pulls it, and
// the fixture file decoded whole, to compare the output against frame by frame.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = tone();
        // Skipping in SetUp keeps the test body from running, so no test meets an empty path.
        if (path_.empty()) GTEST_SKIP() << "lame is not installed";
        reference_ = decodeFile(path_);
        ASSERT_FALSE(reference_.empty());
    }
    // Starts playback with the same pair of calls as the play button's handler, then waits until
    // the engine is idle, so that a pull right after it finds decoded frames. It returns void
    // because ASSERT_TRUE needs that.
    void play(int from = -1) {
        engine_.playFrom(from);
        engine_.followUp();
        ASSERT_TRUE(engine_.waitIdle());
    }
    Engine engine_{OutputMode::kManual};
    std::string path_;
    std::vector<float> reference_;
};

TEST_F(EngineTest, LoadsStoppedAtZero) {
    ASSERT_TRUE(openAndWait(engine_, path_)) << engine_.lastError();
    EXPECT_EQ(engine_.state(), Engine::kStopped);
    EXPECT_EQ(engine_.position(), 0);
    // An MP3 is made of whole frames; one of 1152 samples lasts 26 ms at 44.1 kHz, so 30 ms leaves
    // room for about one frame of padding.
    EXPECT_NEAR(engine_.lengthMs(), 2000, 30);
    EXPECT_EQ(engine_.sampleRate(), kRate);
    EXPECT_EQ(peak(pull(engine_, 4096)), 0.0) << "loading does not start playback";
}

TEST_F(EngineTest, Plays440HzAtTheExpectedLevel) {
    ASSERT_TRUE(openAndWait(engine_, path_));
    play();
    EXPECT_EQ(engine_.state(), Engine::kPlaying);
    const auto out = pull(engine_, kRate);
    for (int channel : {0, 1}) {
        EXPECT_NEAR(frequency(out, channel, kRate, 2000), 440.0, 0.5);
        // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2) = 0.354. A tolerance of 0.3 dB lets
        // the level differ from that by about 3.5 percent.
        EXPECT_NEAR(20 * std::log10(rms(out, channel, 2000) / (kLevel / std::sqrt(2.0))), 0.0, 0.3);
    }
    // Unity volume from the start of the file: exactly the decoded frames.
    double error = 0;
    // The search range 0 to 0 leaves one place to try, so the error on the next line is what shows
    // that the samples match.
    EXPECT_EQ(locate(reference_, std::vector<float>(out.begin(), out.begin() + 8192), 0, 0, &error), 0);
    EXPECT_LT(error, 1e-6);
    EXPECT_NEAR(engine_.position(), 1000, 2);
}

// Resuming through playFrom(-1), or through playFrom(position()) as the Pause
// button does, continues the stream where the fade-out left it.
class PauseResume : public EngineTest, public ::testing::WithParamInterface<bool> {};

// Half a second is played, then paused. The pause's fade-out still takes frames from the stream,
// yet the reported position stays at the moment of the pause, so the resume has to remember more
// than that position.
TEST_P(PauseResume, SilenceThenTheWaveformContinues) {
    const bool viaPosition = GetParam();
    ASSERT_TRUE(openAndWait(engine_, path_));
    play();
    pull(engine_, kRate / 2);
    engine_.pause();
    EXPECT_EQ(engine_.state(), Engine::kPaused);
    const int pausedAt = engine_.position();
    EXPECT_NEAR(pausedAt, 500, 2);
    // The fade's length in frames, plus 2 of margin against rounding for the silence check. The
    // margin is taken off again where the resumed frame is worked out.
    const auto fadeFrames = static_cast<std::size_t>(Mixer::kFadeSeconds * kRate) + 2;
    const auto paused = pull(engine_, kRate / 5);
    EXPECT_GT(peak(paused, 0, fadeFrames / 2), 0.1) << "fades, not cut";
    EXPECT_EQ(peak(paused, fadeFrames), 0.0) << "silent once faded out";
    ASSERT_TRUE(engine_.waitIdle());
    EXPECT_EQ(peak(pull(engine_, kRate / 5)), 0.0);
    EXPECT_EQ(engine_.position(), pausedAt) << "the position holds while paused";

    // Both parameters must give the same frame below: playing from the reported position while
    // paused has to count as a resume in place, not as a seek back to 500 ms, which would repeat
    // the faded part.
    play(viaPosition ? engine_.position() : -1);
    EXPECT_EQ(engine_.state(), Engine::kPlaying);
    const auto resumed = pull(engine_, kRate / 4);
    // Past the fade-in, the output is the file from where the fade-out ended:
    // half a second plus the fade, nothing skipped and nothing repeated.
    const std::vector<float> piece(resumed.begin() + 2 * 2048, resumed.begin() + 2 * 6144);
    double error = 0;
    // The piece begins 2048 frames into the resumed sound, so the range reaches the right answer
    // while the fade is at most about 2048 frames (46 ms). A longer Mixer::kFadeSeconds needs a
    // wider range here and a later start of the piece.
    const std::int64_t at = locate(reference_, piece, kRate / 2, kRate / 2 + 4096, &error);
    // 22050 frames before the pause, the frames the fade-out used (without the margin of 2), then
    // the 2048 skipped at the start of the piece.
    EXPECT_EQ(at, kRate / 2 + static_cast<std::int64_t>(fadeFrames) - 2 + 2048);
    EXPECT_LT(error, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Engine, PauseResume, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ViaPosition" : "ViaMinusOne"; });

// A seek while paused moves the position and stays paused (silent, nothing
// decoded out), whether the pause's fade-out has ended or not; the resume,
// by -1 or by the position as the Pause button does, plays the file from the
// frame moved to, exactly. Each move elsewhere is a jump.
class PausedSeek : public EngineTest, public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(PausedSeek, StaysPausedThenResumesAtTheFrameMovedTo) {
    const auto [beforeFadeEnds, viaPosition] = GetParam();
    ASSERT_TRUE(openAndWait(engine_, path_));
    play();
    pull(engine_, kRate / 2);
    engine_.pause();
    // 4410 frames (100 ms) are enough for the fade-out to end. In the other case nothing is pulled
    // after the pause, so the moves below arrive with the fade still to come.
    if (!beforeFadeEnds) {
        pull(engine_, kRate / 10);
        ASSERT_TRUE(engine_.waitIdle());
    }
    // The counter runs for the engine's whole life, so the checks compare against its value here.
    const std::uint64_t jumps = engine_.jumps();
    engine_.movePaused(250);   // back
    engine_.movePaused(1500);  // and forward
    EXPECT_EQ(engine_.jumps(), jumps + 2);
    engine_.movePaused(1500);
    EXPECT_EQ(engine_.jumps(), jumps + 2) << "moving to where it stands is no jump";
    EXPECT_EQ(engine_.state(), Engine::kPaused);
    EXPECT_EQ(engine_.position(), 1500);
    const auto paused = pull(engine_, kRate / 5);
    ASSERT_TRUE(engine_.waitIdle());
    // With the fade still to come, its tail may sound in the first 1000 frames (23 ms). Once it
    // has ended, the very first frame must be silent already.
    EXPECT_EQ(peak(paused, beforeFadeEnds ? 1000 : 0), 0.0) << "silent while paused";
    EXPECT_EQ(engine_.state(), Engine::kPaused);
    EXPECT_EQ(engine_.position(), 1500) << "the moved position holds";

    play(viaPosition ? engine_.position() : -1);
    EXPECT_EQ(engine_.jumps(), jumps + 2) << "the resume is where it stood";
    const auto out = pull(engine_, 8192);
    const std::vector<float> piece(out.begin() + 2 * 2048, out.end());
    double error = 0;
    // 1500 ms is frame 66150, and the piece starts 2048 frames later to pass the fade-in: 68198.
    // The search looks 8 frames to either side, so a small slip is reported as a wrong frame and
    // not just as a large error.
    const std::int64_t from = kRate * 3 / 2 + 2048;
    EXPECT_EQ(locate(reference_, piece, from - 8, from + 8, &error), from);
    EXPECT_LT(error, 1e-6);
    // 8192 frames are 185 ms, so the position should read about 1685.
    EXPECT_NEAR(engine_.position(), 1500 + 8192 * 1000 / kRate, 2);
}

// Two flags combined give four cases: moved during or after the fade, and resumed by either way.
INSTANTIATE_TEST_SUITE_P(Engine, PausedSeek, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                             // The first part is made a std::string because both choices yield
                             // character pointers, which + cannot join.
                             return std::string(std::get<0>(info.param) ? "WhileFading" : "Faded") +
                                    (std::get<1>(info.param) ? "ResumedViaPosition" : "ResumedViaMinusOne");
                         });

// What counts as a jump of the position (MPRIS' Seeked): any play from a
// position while playing, 播放's restart included; never a start from 0, a
// resume in place, a pause, a stop, or a move of what is not paused.
TEST_F(EngineTest, JumpsAreMovesElsewhereThanPlayingWouldGo) {
    ASSERT_TRUE(openAndWait(engine_, path_));
    struct Step {
        const char* what;
        std::function<void()> act;
        bool jumps;
    };
    // The order matters: a step starts from the state the one before it left. Moving to 300 while
    // playing or stopped must do nothing, and playing from 700 while stopped is a jump because a
    // plain start would begin at 0.
    const std::vector<Step> steps = {
        {"start from stopped", [&] { play(); }, false},
        {"restart while playing", [&] { play(); }, true},
        {"play from a position while playing", [&] { play(1000); }, true},
        {"pause", [&] { engine_.pause(); }, false},
        {"resume in place", [&] { play(engine_.position()); }, false},
        {"a paused move while playing", [&] { engine_.movePaused(300); }, false},
        {"stop", [&] { engine_.stop(); }, false},
        {"a paused move while stopped", [&] { engine_.movePaused(300); }, false},
        {"play from a position while stopped", [&] { play(700); }, true},
        {"pause again", [&] { engine_.pause(); }, false},
        {"play from elsewhere while paused", [&] { play(100); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const std::uint64_t before = engine_.jumps();
        step.act();
        // Moves playback on by 46 ms where something is playing, so the next step does not start
        // from the very place the last one went to.
        pull(engine_, 2048);
        ASSERT_TRUE(engine_.waitIdle());
        // An exact count: a jump counted twice fails as surely as one missed.
        EXPECT_EQ(engine_.jumps(), before + (step.jumps ? 1 : 0));
    }
    // The last step plays from 100 ms and 2048 frames are then pulled: 100 + 46 = 146.
    EXPECT_EQ(engine_.position(), 100 + 2048 * 1000 / kRate) << "the moves were made";
}

TEST_F(EngineTest, StopFadesHaltsAndRewinds) {
    ASSERT_TRUE(openAndWait(engine_, path_));
    play();
    pull(engine_, kRate / 3);
    engine_.stop();
    // State and position change as soon as stop() returns, before the fade-out has been pulled.
    EXPECT_EQ(engine_.state(), Engine::kStopped);
    EXPECT_EQ(engine_.position(), 0);
    const auto stopping = pull(engine_, kRate / 10);
    // The first 100 frames still sound, so the stop is not a cut; by frame 1000 (23 ms) it must be
    // silent.
    EXPECT_GT(peak(stopping, 0, 100), 0.1);
    EXPECT_EQ(peak(stopping, 1000), 0.0);
    ASSERT_TRUE(engine_.waitIdle());
    // Play again: from the very start, no fade.
    play();
    const auto again = pull(engine_, 8192);
    double error = 0;
    // Compared from the first frame, with nothing skipped as in the resume tests: a fade-in here
    // would show up as an error.
    EXPECT_EQ(locate(reference_, again, 0, 0, &error), 0);
    EXPECT_LT(error, 1e-6);
}

TEST_F(EngineTest, PlayFromAPositionAndClampsToTheLength) {
    ASSERT_TRUE(openAndWait(engine_, path_));
    play(1000);
    // Read before a pull, so the position is exactly the one asked for.
    EXPECT_EQ(engine_.position(), 1000);
    const auto out = pull(engine_, 8192);
    double error = 0;
    // The first 2048 frames are left out because a start in the middle of the file fades in, and
    // faded samples would not match the reference.
    const std::vector<float> piece(out.begin() + 2 * 2048, out.end());
    EXPECT_EQ(locate(reference_, piece, kRate + 2048 - 8, kRate + 2048 + 8, &error), kRate + 2048);
    EXPECT_LT(error, 1e-6);

    play(1000000);  // past the end: clamped, so it ends at once
    EXPECT_LE(engine_.position(), engine_.lengthMs());
    // At most ten pulls, so an engine that does not stop fails the check after the loop and does
    // not hang the test.
    for (int i = 0; i < 10 && engine_.state() == Engine::kPlaying; ++i) {
        EXPECT_EQ(peak(pull(engine_, 4096), 600), 0.0);
        ASSERT_TRUE(engine_.waitIdle());
    }
    EXPECT_EQ(engine_.state(), Engine::kStopped);
}

TEST_F(EngineTest, TheEndStopsAndRewinds) {
    ASSERT_TRUE(openAndWait(engine_, path_));
    play(1500);
    // Frames delivered until a pull returns 0, which marks the end. The buffer's 8192 floats hold
    // the 4096 stereo frames asked for.
    std::size_t frames = 0;
    while (const std::size_t got = engine_.pull(std::vector<float>(8192).data(), 4096)) frames += got;
    // Starting at 1.5 s leaves the file's frames less 66150. The reference's own length is used,
    // as the decoded file need not be exactly two seconds.
    EXPECT_NEAR(static_cast<double>(frames), reference_.size() / 2.0 - 1.5 * kRate, 2);
    ASSERT_TRUE(engine_.waitIdle());
    EXPECT_EQ(engine_.state(), Engine::kStopped);
    EXPECT_EQ(engine_.position(), 0);
    EXPECT_EQ(engine_.starvations(), 0u) << "reaching the end is not running ahead of decoding";
    play();
    EXPECT_EQ(engine_.state(), Engine::kPlaying);
    EXPECT_GT(peak(pull(engine_, 4096)), 0.4) << "plays again from the start";
}

TEST_F(EngineTest, OpeningAnotherFileReplacesThePlayingOne) {
    // Another pitch than the fixture's, so the frequency at the end tells which file is playing.
    const std::string higher = makeSineMp3("880.mp3", kRate, 2, 1.0, 880.0, kLevel);
    ASSERT_TRUE(openAndWait(engine_, path_));
    play();
    pull(engine_, 4096);
    engine_.open(higher);
    // Stopped at once, while the new file may still be loading, and still stopped after the wait:
    // the old file's playing state does not carry over to the new one.
    EXPECT_EQ(engine_.state(), Engine::kStopped);
    EXPECT_EQ(engine_.position(), 0);
    ASSERT_TRUE(engine_.waitIdle());
    EXPECT_EQ(engine_.state(), Engine::kStopped);
    play();
    EXPECT_NEAR(frequency(pull(engine_, kRate / 2), 0, kRate, 2000), 880.0, 1.0);
}

TEST_F(EngineTest, PlayWhileStillLoadingStartsOnceLoaded) {
    engine_.open(path_);
    // Sent without waiting for the load, so the engine has to keep the request until there is
    // something to play. It already reports playing in the meantime.
    engine_.playFrom(-1);
    engine_.followUp();
    EXPECT_EQ(engine_.state(), Engine::kPlaying);
    ASSERT_TRUE(engine_.waitIdle());
    EXPECT_EQ(engine_.state(), Engine::kPlaying);
    EXPECT_GT(peak(pull(engine_, 8192)), 0.4);
}

TEST_F(EngineTest, VolumeLevelsPerChannel) {
    ASSERT_TRUE(openAndWait(engine_, path_));
    // The level follows the cube of the setting: 50 gives 0.5 cubed = 0.125, which is -18.06 dB,
    // and 10 gives 0.1 cubed = 0.001, which is -60 dB.
    engine_.setVolume(50, 10);
    play();
    const auto out = pull(engine_, kRate / 2);
    const double full = kLevel / std::sqrt(2.0);
    EXPECT_NEAR(20 * std::log10(rms(out, 0, 4096) / full), -18.06, 0.3);
    EXPECT_NEAR(20 * std::log10(rms(out, 1, 4096) / full), -60.0, 0.3);
    // Changed in the middle of playback. The checks start at frame 4096 to leave the change time
    // to take effect, and from there the left channel must be exactly zero.
    engine_.setVolume(0, 100);
    const auto swapped = pull(engine_, kRate / 2);
    EXPECT_EQ(peak(std::vector<float>{swapped[2 * 4096]}), 0.0);
    EXPECT_EQ(rms(swapped, 0, 4096), 0.0);
    EXPECT_NEAR(20 * std::log10(rms(swapped, 1, 4096) / full), 0.0, 0.3);
}

TEST_F(EngineTest, MonoAndOtherRatesComeOutStereoAtTheirOwnRate) {
    // 441 Hz at 22050 Hz is exactly 50 samples a cycle. The file is encoded as one channel.
    const std::string mono =
        makeSineMp3("mono 22050.mp3", 22050, 1, 1.0, 441.0, kLevel, {"--cbr", "-b", "64", "-m", "m"});
    ASSERT_TRUE(openAndWait(engine_, mono));
    // The file's own rate is reported, so the output is measured against 22050 and half a second
    // is 11025 frames.
    EXPECT_EQ(engine_.sampleRate(), 22050);
    play();
    const auto out = pull(engine_, 11025);
    EXPECT_NEAR(frequency(out, 0, 22050, 1000), 441.0, 1.0);
    // Compared for equality, not nearness: the one channel is expected on both sides unchanged.
    for (std::size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i], out[i + 1]);
}

// An ID3v2.4 tag of UTF-8 text frames (id, text), sizes synchsafe.
std::string id3v2(const std::vector<std::pair<std::string, std::string>>& frames) {
    // Seven bits in each byte, the top bit clear, so that a size cannot look like the start of an
    // MPEG frame. 300 becomes 0, 0, 2, 44, as 2 x 128 + 44 = 300.
    const auto synchsafe = [](std::size_t n) {
        return std::string{char((n >> 21) & 0x7F), char((n >> 14) & 0x7F), char((n >> 7) & 0x7F), char(n & 0x7F)};
    };
    std::string body;
    // A frame is its id, its size, two flag bytes, the encoding byte 3 for UTF-8 and the text. The
    // size counts the encoding byte but not the ten bytes before it: "Title v2" gives 9.
    for (const auto& [id, text] : frames) body += id + synchsafe(text.size() + 1) + std::string(2, '\0') + '\3' + text;
    // The length 6 is given because the literal holds zero bytes, at which it would otherwise end.
    // The tag's size leaves out this ten-byte header.
    return std::string("ID3\4\0\0", 6) + synchsafe(body.size()) + body;
}

// The 128-byte ID3v1 tag at a file's end (fields of 30 bytes, no declared
// encoding).
std::string id3v1(const std::string& title, const std::string& artist, const std::string& album) {
    // Pads with zeros to 30 bytes. The text must not be longer than that, or the unsigned
    // subtraction wraps round and append throws.
    const auto field = [](std::string text) { return text.append(30 - text.size(), '\0'); };
    // 3 + 3 x 30 + 4 for the year + 30 for the comment + 1 for the genre = 128 bytes. Readers look
    // for the tag exactly that far from the file's end.
    return "TAG" + field(title) + field(artist) + field(album) + std::string(4 + 30, '\0') + '\xff';
}

// Title, artist and album from ID3v2 (non-Latin text must come through
// whole) or, failing that, ID3v1; texts declared ISO-8859-1 or nothing in
// GBK (as Chinese tools wrote them) or Latin-1 read as what they are; none
// without tags.
TEST_F(EngineTest, TagsComeFromId3v2ElseId3v1) {
    const std::string audio = readFile(makeSineMp3("untagged.mp3", kRate, 2, 0.5, 440.0, kLevel));
    ASSERT_FALSE(audio.empty());
    struct Case {
        const char* name;
        std::string bytes;
        Tags expected;
    };
    // The same audio under different tags. In "both.mp3" the ID3v2 tag has no artist, so that
    // field alone comes from ID3v1. "Caf\xe9" ends in a byte that would need a second one in GBK,
    // so it has to read as Latin-1. When adding cases, note that a \x escape takes in any hex
    // digits that follow it.
    const Case cases[] = {
        {"v2.mp3", id3v2({{"TIT2", "晨光 序曲"}, {"TPE1", "李 四"}, {"TALB", "第一张"}}) + audio,
         {"晨光 序曲", "李 四", "第一张"}},
        {"v1.mp3", audio + id3v1("Caf\xe9", "Band", "Live"), {"Café", "Band", "Live"}},
        {"gbk v2.3.mp3",
         id3v23Latin1({{"TIT2", "\xD4\xC2\xC1\xC1\xB4\xFA\xB1\xED\xCE\xD2\xB5\xC4\xD0\xC4"},
                       {"TPE1", "\xB5\xCB\xC0\xF6\xBE\xFD"},
                       {"TALB", "Beyond - \xBA\xA3\xC0\xAB\xCC\xEC\xBF\xD5"}}) +
             audio,
         {"月亮代表我的心", "邓丽君", "Beyond - 海阔天空"}},
        {"gbk v1.mp3",
         audio + id3v1("\xD4\xC2\xC1\xC1\xB4\xFA\xB1\xED\xCE\xD2\xB5\xC4\xD0\xC4", "\xCD\xF5\xB7\xC6",
                       "\xBA\xF3\xC0\xB4"),
         {"月亮代表我的心", "王菲", "后来"}},
        {"latin1 v2.3.mp3",
         id3v23Latin1({{"TIT2", "Can\xE7\xE3o"}, {"TPE1", "Se\xF1or"}, {"TALB", "Bj\xF6rk"}}) + audio,
         {"Canção", "Señor", "Björk"}},
        {"both.mp3", id3v2({{"TIT2", "Title v2"}}) + audio + id3v1("Title v1", "Artist v1", ""),
         {"Title v2", "Artist v1", ""}},
        {"untagged.mp3", audio, {}},
    };
    // One engine loads them in turn, so tags left over from the file before would show, most
    // plainly in the untagged case at the end.
    for (const Case& c : cases) {
        ASSERT_TRUE(openAndWait(engine_, writeFile(std::string("tags ") + c.name, c.bytes)))
            << c.name << ": " << engine_.lastError();
        const Tags got = engine_.tags();
        EXPECT_EQ(got, c.expected) << c.name << ": " << got.title << " / " << got.artist << " / " << got.album;
    }
    ASSERT_FALSE(openAndWait(engine_, writeFile("not audio.mp3", std::string(4096, 'x'))));
    EXPECT_EQ(engine_.tags(), Tags{}) << "nothing loaded, nothing to tell";
}

// Files that hold no audio the player reads, or are not files at all, leave
// nothing loaded and never hang the engine (a WAV named .mp3 plays: see
// formats_test.cpp).
TEST_F(EngineTest, BadInputsLeaveNothingLoaded) {
    namespace fs = std::filesystem;
    const std::string wav = writeSineWav("really a wav.mp3", kRate, 2, 0.5, 440.0, kLevel);
    const std::string gz = scratchDir() + "/squeezed.mp3";
    // gzip replaces the file it packs with one ending in .gz, so it works on a copy, which is then
    // renamed to .mp3. With -n no name or time is stored, and the bytes are the same in each run.
    fs::copy_file(wav, scratchDir() + "/squeezed");
    ASSERT_EQ(runProgram({"/bin/gzip", "-n", scratchDir() + "/squeezed"}), 0);
    fs::rename(scratchDir() + "/squeezed.gz", gz);
    const std::string fifo = scratchDir() + "/pipe.mp3";
    // Opening a pipe for reading normally blocks until someone writes to it, and nobody does here:
    // an engine that simply opened it would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string noise;
    // The product is unsigned and wraps, so the noise is the same in each run and a failure can be
    // repeated.
    for (int i = 0; i < 65536; ++i) noise.push_back(static_cast<char>((i * 2654435761u) >> 13));
    struct Case {
        const char* what;
        std::string path;
    };
    const Case cases[] = {
        {"empty", writeFile("empty.mp3", "")},
        {"text", writeFile("notes.mp3", "These are not the notes you are looking for.\n")},
        {"gzip", gz},
        {"random bytes", writeFile("random.mp3", noise)},
        {"folder", scratchDir()},
        {"fifo", fifo},
        {"device", "/dev/zero"},
        {"missing", scratchDir() + "/nowhere.mp3"},
        {"no name", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine_.open(c.path);
        // A limit of three seconds turns a blocked open, or an endless read from /dev/zero, into a
        // failure of this case.
        ASSERT_TRUE(engine_.waitIdle(3000)) << "hung";
        EXPECT_EQ(engine_.state(), Engine::kNothingLoaded);
        EXPECT_FALSE(engine_.lastError().empty());
        // The calls the play and pause buttons would make after a failed open. None may change the
        // state or make a sound.
        engine_.playFrom(-1);
        engine_.followUp();
        engine_.pause();
        engine_.playFrom(engine_.position());
        EXPECT_EQ(engine_.state(), Engine::kNothingLoaded);
        EXPECT_EQ(engine_.position(), 0);
        EXPECT_EQ(peak(pull(engine_, 4096)), 0.0);
    }
    // The same engine after a row of failures: it must load a good file, and the last error must
    // be cleared.
    ASSERT_TRUE(openAndWait(engine_, path_)) << "a good file still loads afterwards";
    EXPECT_TRUE(engine_.lastError().empty());
}

TEST_F(EngineTest, TruncatedFilePlaysWhatItHasThenEnds) {
    const std::string whole = readFile(path_);
    // About 55 percent of a two-second file should play for about 1.1 s, which is checked below.
    const std::string cut = writeFile("cut short.mp3", whole.substr(0, whole.size() * 55 / 100 + 77));
    ASSERT_TRUE(openAndWait(engine_, cut));
    play();
    std::vector<float> all, part(2 * 4096);
    while (const std::size_t got = engine_.pull(part.data(), 4096)) {
        all.insert(all.end(), part.begin(), part.begin() + 2 * static_cast<std::ptrdiff_t>(got));
        // Four seconds of stereo samples, twice the uncut file, so a decoder that loops at the cut
        // fails here and does not run on.
        ASSERT_LT(all.size(), 2u * 4 * kRate) << "never endless";
    }
    ASSERT_TRUE(engine_.waitIdle());
    EXPECT_EQ(engine_.state(), Engine::kStopped);
    EXPECT_NEAR(all.size() / 2.0 / kRate, 1.1, 0.05);
    // The tone peaks at 0.5, so anything above 0.55 would be noise from the broken frame.
    EXPECT_LT(peak(all), kLevel * 1.1) << "no garbage at the cut";
}

// Without the EngineTest fixture, so it runs even where no MP3 can be made.
TEST(EngineNothingLoaded, EveryOperationIsHarmless) {
    Engine engine(OutputMode::kManual);
    engine.setVolume(30, 70);
    engine.playFrom(-1);
    engine.followUp();
    engine.playFrom(1234);
    engine.pause();
    engine.stop();
    EXPECT_EQ(engine.state(), Engine::kNothingLoaded);
    EXPECT_EQ(engine.position(), 0);
    // -1 stands for no length, which keeps an empty engine apart from a file of length 0.
    EXPECT_EQ(engine.lengthMs(), -1);
    EXPECT_TRUE(engine.waitIdle(100));
    EXPECT_EQ(peak(pull(engine, 1024)), 0.0);
}

// Uses the default output mode, unlike the other tests. The empty name shows that construction
// alone opens no output, and the repeats go over start-up and shutdown with nothing ever played.
TEST(EngineNothingLoaded, DefaultEngineConstructsAndDestroysAtOnce) {
    for (int i = 0; i < 100; ++i) {
        Engine engine;
        EXPECT_EQ(engine.state(), Engine::kNothingLoaded);
        EXPECT_EQ(engine.outputName(), "");
    }
}

}  // namespace
}  // namespace velquora::audio

namespace velquora::audio {
namespace {

// Sixteen channels of loud chords sum far past full scale in the synthesizer:
// the device gets them limited to -0.3 dBFS at most, never clipped, wrapped
// or beyond.
TEST(EngineLimits, LoudMidiReachesTheOutputWithinFullScale) {
    using namespace midi::test;
    Track track;
    track.tempo(0, 500000);
    for (int ch = 0; ch < 16; ++ch) {
        // General MIDI keeps this channel for drums. The other 15 play six keys each, 90 notes
        // together.
        if (ch == 9) continue;
        track.program(0, ch, 30);  // a distorted guitar: loud and sustained
        track.cc(0, ch, 7, 127);
        for (int key : {40, 47, 52, 55, 59, 64}) track.on(0, ch, key, 127);
    }
    // At 500000 microseconds a quarter note and 480 ticks to the quarter, 960 ticks hold the
    // chords for one second, which is what is pulled below.
    track.end(960);
    const Bytes file = smf(0, 480, {track});
    const std::string path = test::writeFile("很响.mid", std::string(file.begin(), file.end()));

    Engine engine{OutputMode::kManual};
    if (!test::openAndWait(engine, path)) GTEST_SKIP() << "no SoundFont: " << engine.lastError();
    engine.playFrom(-1);
    ASSERT_TRUE(engine.waitIdle());
    const std::vector<float> out = test::pull(engine, 44100);
    // Silence would pass the limit below, so the sound is checked first.
    EXPECT_GT(test::rms(out, 0), 0.05) << "the chords sound";
    // -0.3 dB as a factor: 10 to the power -0.015, about 0.966.
    const float ceiling = std::pow(10.0f, -0.3f / 20.0f);
    // ASSERT stops at the first sample over the limit, where EXPECT could report tens of
    // thousands.
    for (float x : out) ASSERT_TRUE(std::isfinite(x) && std::fabs(x) <= ceiling) << x;
}

// Where MIDI plays on a port (the system's synthesizer, on Windows), the
// engine hands MIDI files to the port and answers for them; what is not MIDI
// still plays through the mixer, and the song on the port falls silent when
// another file is opened. Run here on a recording port.
class RecordingPort final : public midi::MidiPort {
public:
    // What the port was sent. The test shares ownership, so it can still read the log whatever the
    // engine does with the port, and the mutex is there because messages may arrive on another
    // thread while the test reads.
    struct Log {
        std::mutex mutex;
        std::vector<std::uint32_t> messages;
    };
    explicit RecordingPort(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    void shortMessage(std::uint32_t m) override {
        std::lock_guard lock(log_->mutex);
        log_->messages.push_back(m);
    }
    // Not recorded: the checks look for short messages alone.
    void sysex(std::span<const std::uint8_t>) override {}

private:
    std::shared_ptr<Log> log_;
};

TEST(EngineMidiPort, MidiGoesToThePortEverythingElseToTheMixer) {
    using namespace midi::test;
    const std::string mp3 = tone();
    if (mp3.empty()) GTEST_SKIP() << "lame is not installed";
    Track track;
    track.on(0, 0, 60, 100);
    // 57600 ticks at 480 a quarter are 120 quarters. With no tempo set, MIDI files run at 120
    // quarters a minute, hence 60 seconds.
    track.off(480 * 120, 0, 60);  // a minute of one note
    track.end(0);
    const Bytes song = smf(0, 480, {track});
    const std::string mid = test::writeFile("端口 歌.mid", std::string(song.begin(), song.end()));

    auto log = std::make_shared<RecordingPort::Log>();
    // Returns a copy made under the lock, so searching it does not hold up the port.
    auto sent = [&] {
        std::lock_guard lock(log->mutex);
        return log->messages;
    };
    // Whether `m` was sent after the first `from` messages.
    auto has = [&](std::uint32_t m, std::size_t from = 0) {
        const auto all = sent();
        // The size check comes first because begin() + from must not pass the end. With nothing
        // new since `from`, the answer is no.
        return all.size() > from && std::find(all.begin() + static_cast<std::ptrdiff_t>(from), all.end(), m) != all.end();
    };
    // Polls for up to about ten seconds. The port plays by the clock and not by pulls, so its
    // messages have to be waited for.
    auto eventually = [](auto done) {
        for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    // Note on for channel 0, key 60, velocity 100, the song's one note. The next value is
    // controller 120, which silences a channel.
    const std::uint32_t noteOn = midi::packShortMessage(0x90, 60, 100);
    const std::uint32_t allSoundOff = midi::packShortMessage(0xB0, 120, 0);

    Engine engine(OutputMode::kManual, [log] { return std::make_unique<RecordingPort>(log); });
    engine.open(mid);
    engine.playFrom(-1);  // asked for while it loads: plays once on the port
    ASSERT_TRUE(engine.waitIdle());
    ASSERT_TRUE(eventually([&] { return has(noteOn); })) << "the note reaches the port";
    EXPECT_EQ(engine.state(), Engine::kPlaying);
    EXPECT_NEAR(engine.lengthMs(), 60000, 10);
    EXPECT_EQ(peak(pull(engine, 4096)), 0.0) << "nothing of a MIDI file on the port goes through the mixer";
    // Waits for the position to move by itself: the pull above does not drive a song on the port.
    ASSERT_TRUE(eventually([&] { return engine.position() > 0; }));
    // Silencing messages may have been sent earlier, so the search starts after those already
    // logged and finds the one this pause causes.
    std::size_t before = sent().size();
    engine.pause();
    EXPECT_EQ(engine.state(), Engine::kPaused);
    ASSERT_TRUE(eventually([&] { return has(allSoundOff, before); })) << "pause silences the port";
    engine.movePaused(30000);
    EXPECT_EQ(engine.state(), Engine::kPaused);
    EXPECT_EQ(engine.position(), 30000);

    engine.playFrom(-1);
    EXPECT_EQ(engine.state(), Engine::kPlaying);
    // At least, not exactly: the clock is running again by the time the position is read.
    EXPECT_GE(engine.position(), 30000) << "resumed where the paused move put it";
    before = sent().size();
    engine.open(mp3);
    ASSERT_TRUE(eventually([&] { return has(allSoundOff, before); }))
        << "the song falls silent when another file is opened";
    ASSERT_TRUE(engine.waitIdle());
    // The song was playing when the file was opened, but the new file waits for its own play.
    EXPECT_EQ(engine.state(), Engine::kStopped);
    EXPECT_NEAR(engine.lengthMs(), 2000, 30);
    engine.playFrom(-1);
    ASSERT_TRUE(engine.waitIdle());
    EXPECT_NEAR(frequency(pull(engine, kRate / 2), 0, kRate, 2000), 440.0, 0.5) << "the MP3 plays in the mixer";
}

}  // namespace
}  // namespace velquora::audio
