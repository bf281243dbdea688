// The formats libsndfile reads, on fixtures made at test time from one known
// signal (a distinct tone on each channel) by the Debian encoders, compared
// with the reference decoders: integer PCM and FLAC exact (the samples over
// full scale, as `flac -d` and ffmpeg give them), float as written, Opus as
// `opusdec --float --no-dither`, Vorbis as ffmpeg's float and as long as
// oggdec; channel order and the downmix read from each tone's level on the
// left and the right; files found by content whatever their names; damaged
// headers refused or played in part. Each test skips, saying why, when an
// encoder is missing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numbers>
#include <tuple>

#include "platform/audio/decode/downmix.h"
#include "platform/audio/decode/loader.h"
#include "platform/audio/decode/probe.h"
#include "platform/audio/decode/decoders.h"
#include "tests/audio/support.h"
#include "tests/support/support.h"

namespace velquora::audio {
namespace {

using namespace test;
namespace fs = std::filesystem;

bool have(const std::string& program) {
    return runProgram({"/bin/sh", "-c", "command -v " + program + " >/dev/null"}) == 0;
}

std::string missing(const std::vector<std::string>& programs) {
    for (const auto& p : programs) {
        if (!have(p)) return p + " is not installed";
    }
    return "";
}

// Channel c carries a sine at kTones[c] Hz, at kLevel; LFE's place in the
// WAVE order (the fourth) gets the low tone.
constexpr double kTones[] = {300, 500, 700, 110, 1100, 1300, 1700, 1900};
constexpr double kLevel = 0.4;
constexpr int kRate = 48000;
constexpr double kSeconds = 1.5;

std::string path(const std::string& name) { return scratchDir() + "/" + name; }

// The signal as a 32-bit float WAV (sox writes WAVE_FORMAT_EXTENSIBLE with
// the default mask for more than two channels).
std::string master(int channels) {
    const std::string out = path("master-" + std::to_string(channels) + ".wav");
    if (fs::exists(out)) return out;
    std::vector<std::string> argv = {"sox",
                                     "-n",
                                     "-r",
                                     std::to_string(kRate),
                                     "-c",
                                     std::to_string(channels),
                                     "-e",
                                     "floating-point",
                                     "-b",
                                     "32",
                                     out,
                                     "synth",
                                     std::to_string(kSeconds)};
    for (int c = 0; c < channels; ++c) {
        argv.push_back("sine");
        argv.push_back(std::to_string(static_cast<int>(kTones[c])));
    }
    argv.insert(argv.end(), {"vol", std::to_string(kLevel)});
    std::string output;
    EXPECT_EQ(runProgram(argv, &output), 0) << output;
    return out;
}

// Runs a tool; fails the test with its output when it does not succeed.
bool run(const std::vector<std::string>& argv) {
    std::string output;
    const int status = runProgram(argv, &output);
    EXPECT_EQ(status, 0) << argv[0] << ": " << output;
    return status == 0;
}

// How to make one fixture from the master, and its reference decoding.
// kVorbis: ffmpeg's float for the samples, libvorbisfile's (oggdec) for the
// length (ffmpeg 5.1 drops the last 128 frames of a one-page mono stream).
// kSoxInt32: sox reads it back; the length is the master's (sox writes a VOC
// sound block whose length is 8 bytes short of the data it writes before the
// terminator: libsndfile reads all of it, sox and ffmpeg stop 4 frames early
// in mono).
enum class Reference { kInt32, kSoxInt32, kFloat32, kFlac, kOpus, kVorbis };
struct Fixture {
    const char* name;
    std::vector<std::string> needs;
    // Commands, with {in} for the master, {out} for the fixture and {tmp}
    // for a file between them.
    std::vector<std::vector<std::string>> make;
    Reference reference;
};

std::vector<std::string> expand(std::vector<std::string> argv, const std::string& in,
                                const std::string& out) {
    for (auto& a : argv) {
        if (a == "{in}") a = in;
        if (a == "{out}") a = out;
        if (a == "{tmp}") a = out + ".tmp.wav";
    }
    return argv;
}

const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> all = {
        {"u8.wav", {}, {{"sox", "-D", "{in}", "-e", "unsigned", "-b", "8", "{out}"}}, Reference::kInt32},
        {"s16.wav", {}, {{"sox", "-D", "{in}", "-b", "16", "{out}"}}, Reference::kInt32},
        {"s24.wav", {}, {{"sox", "-D", "{in}", "-b", "24", "{out}"}}, Reference::kInt32},
        {"s32.wav", {}, {{"sox", "-D", "{in}", "-b", "32", "{out}"}}, Reference::kInt32},
        {"f32.wav", {}, {{"sox", "{in}", "{out}"}}, Reference::kFloat32},
        {"s16.aiff", {}, {{"sox", "-D", "{in}", "-b", "16", "{out}"}}, Reference::kInt32},
        {"s24.au", {}, {{"sox", "-D", "{in}", "-b", "24", "{out}"}}, Reference::kInt32},
        {"s16.caf", {}, {{"sox", "-D", "{in}", "-b", "16", "{out}"}}, Reference::kInt32},
        {"s24.w64", {}, {{"sox", "-D", "{in}", "-b", "24", "{out}"}}, Reference::kInt32},
        {"s16.aifc", {}, {{"sox", "-D", "{in}", "-b", "16", "{out}"}}, Reference::kInt32},
        {"s16.voc", {}, {{"sox", "-D", "{in}", "-b", "16", "{out}"}}, Reference::kSoxInt32},
        {"s24-rf64.wav",
         {},
         {{"ffmpeg", "-v", "error", "-y", "-i", "{in}", "-c:a", "pcm_s24le", "-rf64", "always", "{out}"}},
         Reference::kInt32},
        {"s16.flac",
         {"flac"},
         {{"sox", "-D", "{in}", "-b", "16", "{tmp}"}, {"flac", "-s", "-f", "{tmp}", "-o", "{out}"}},
         Reference::kFlac},
        {"s24.flac",
         {"flac"},
         {{"sox", "-D", "{in}", "-b", "24", "{tmp}"}, {"flac", "-s", "-f", "{tmp}", "-o", "{out}"}},
         Reference::kFlac},
        {"vorbis.ogg",
         {"oggenc", "oggdec"},
         {{"sox", "-D", "{in}", "-b", "16", "{tmp}"}, {"oggenc", "-Q", "{tmp}", "-o", "{out}"}},
         Reference::kVorbis},
        {"opus.opus",
         {"opusenc", "opusdec"},
         {{"sox", "-D", "{in}", "-b", "16", "{tmp}"}, {"opusenc", "--quiet", "{tmp}", "{out}"}},
         Reference::kOpus},
    };
    return all;
}

const Fixture& fixture(const std::string& name) {
    for (const Fixture& f : fixtures()) {
        if (name == f.name) return f;
    }
    std::abort();
}

std::vector<float> floatsOf(const std::string& bytes) {
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// The frames of a WAV file (its data chunk's size over the frame's).
std::size_t wavFrames(const std::string& wav, int channels, int bytesPerSample) {
    const std::string bytes = readFile(wav);
    const std::size_t at = bytes.find("data");
    if (at == std::string::npos || at + 8 > bytes.size()) return 0;
    std::uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    return std::min<std::size_t>(size, bytes.size() - at - 8) /
           static_cast<std::size_t>(channels * bytesPerSample);
}

// The reference decoding of `file` at its own channel count, as float.
std::vector<float> referenceOf(const Fixture& f, const std::string& file) {
    const std::string raw = file + ".ref.raw";
    switch (f.reference) {
        case Reference::kInt32:
        case Reference::kSoxInt32:
        case Reference::kFlac: {
            std::string pcm = file;
            if (f.reference == Reference::kFlac) {
                pcm = file + ".ref.wav";
                if (!run({"flac", "-s", "-f", "-d", "-o", pcm, file})) return {};
            }
            // Widening to 32 bits is a shift: the integers as they are.
            if (f.reference == Reference::kSoxInt32) {
                if (!run({"sox", pcm, "-e", "signed", "-b", "32", "-t", "raw", raw})) return {};
            } else if (!run({"ffmpeg", "-v", "error", "-y", "-i", pcm, "-c:a", "pcm_s32le", "-f", "s32le",
                             raw})) {
                return {};
            }
            const std::string bytes = readFile(raw);
            std::vector<std::int32_t> ints(bytes.size() / 4);
            std::memcpy(ints.data(), bytes.data(), ints.size() * 4);
            std::vector<float> out(ints.size());
            for (std::size_t i = 0; i < ints.size(); ++i) out[i] = static_cast<float>(ints[i] / 2147483648.0);
            return out;
        }
        case Reference::kFloat32:
        case Reference::kVorbis:
            if (!run({"ffmpeg", "-v", "error", "-y", "-i", file, "-c:a", "pcm_f32le", "-f", "f32le", raw}))
                return {};
            return floatsOf(readFile(raw));
        case Reference::kOpus: {
            const std::string wav = file + ".ref.wav";
            if (!run({"opusdec", "--quiet", "--rate", "48000", "--float", "--no-dither", file, wav}))
                return {};
            if (!run({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "pcm_f32le", "-f", "f32le", raw}))
                return {};
            return floatsOf(readFile(raw));
        }
    }
    return {};
}

// The fixture `f` made from the master of `channels` channels; "" (and the
// reason in *skip) when a tool is missing.
std::string make(const Fixture& f, int channels, std::string* skip) {
    std::vector<std::string> needs = f.needs;
    needs.insert(needs.end(), {"sox", "ffmpeg"});  // the master, the references
    *skip = missing(needs);
    if (!skip->empty()) return "";
    const std::string out = path(std::to_string(channels) + "ch-" + f.name);
    if (fs::exists(out)) return out;
    for (const auto& command : f.make) {
        if (!run(expand(command, master(channels), out))) return "";
    }
    return out;
}

std::string fixtureName(const ::testing::TestParamInfo<Fixture>& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

// Mono and stereo files: our output is the reference, widened for mono,
// sample for sample and frame for frame.
class Exact : public ::testing::TestWithParam<Fixture> {};

TEST_P(Exact, MatchesTheReferenceDecoder) {
    const Fixture& f = GetParam();
    for (const int channels : {1, 2}) {
        SCOPED_TRACE(std::to_string(channels) + " channel(s)");
        std::string skip;
        const std::string file = make(f, channels, &skip);
        if (!skip.empty()) GTEST_SKIP() << skip;
        ASSERT_FALSE(file.empty());
        const std::vector<float> ref = referenceOf(f, file);
        ASSERT_FALSE(ref.empty());
        int rate = 0;
        const std::vector<float> ours = decodeFile(file, &rate);
        EXPECT_EQ(rate, kRate);
        std::size_t refFrames = ref.size() / static_cast<std::size_t>(channels);
        if (f.reference == Reference::kVorbis) {
            const std::string wav = file + ".oggdec.wav";
            ASSERT_TRUE(run({"oggdec", "-Q", "-o", wav, file}));
            EXPECT_EQ(ours.size() / 2, wavFrames(wav, channels, 2)) << "frame count";
            refFrames = std::min(refFrames, ours.size() / 2);
        } else if (f.reference == Reference::kSoxInt32) {
            EXPECT_EQ(ours.size() / 2, static_cast<std::size_t>(kRate * kSeconds)) << "frame count";
            refFrames = std::min(refFrames, ours.size() / 2);
        } else {
            ASSERT_EQ(ours.size() / 2, refFrames) << "frame count";
        }
        double worst = 0.0;
        std::size_t worstAt = 0;
        for (std::size_t i = 0; i < refFrames; ++i) {
            for (int c = 0; c < 2; ++c) {
                const double want = ref[i * static_cast<std::size_t>(channels) + (channels == 1 ? 0 : c)];
                const double d = std::abs(double(ours[2 * i + c]) - want);
                if (d > worst) worst = d, worstAt = i;
            }
        }
        RecordProperty(std::to_string(channels) + "ch_max_difference", std::to_string(worst));
        if (f.reference == Reference::kVorbis) {
            // libvorbis (libsndfile's) and ffmpeg's own Vorbis decoder round
            // differently (measured: 1.8e-7); anything audible is far larger.
            EXPECT_LT(worst, 1e-6) << "at frame " << worstAt;
        } else {
            EXPECT_EQ(worst, 0.0) << "at frame " << worstAt;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, Exact, ::testing::ValuesIn(fixtures()), fixtureName);

// Goertzel: the amplitude of the `hz` component of one channel.
double toneLevel(const std::vector<float>& stereo, int channel, int rate, double hz) {
    const std::size_t frames = stereo.size() / 2;
    // Skip the first and last 0.1 s (encoder ramps), use whole periods' worth.
    const std::size_t from = static_cast<std::size_t>(rate / 10),
                      to = frames - static_cast<std::size_t>(rate / 10);
    const double w = 2.0 * std::numbers::pi * hz / rate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        const double s = stereo[2 * i + static_cast<std::size_t>(channel)] + coeff * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2.0 * std::sqrt(std::max(0.0, power)) / double(to - from);
}

// 5.1 in every format that carries it: each tone lands on the left and the
// right at the level the BS.775 matrix gives for its channel's place, and the
// LFE's is gone. The places are the WAVE order of the master; oggenc and
// opusenc reorder them to the Vorbis order, libsndfile hands them back in it.
TEST(Downmix, FiveOneTonesLandWhereTheMatrixSays) {
    std::array<Channel, 6> places{};
    waveDefaultPositions(6, places);
    StereoDownmix m;
    ASSERT_TRUE(makeStereoDownmix(places, &m));
    int tested = 0;
    for (const Fixture& f : fixtures()) {
        const std::string name = f.name;
        std::string skip;
        const std::string file = make(f, 6, &skip);
        if (!skip.empty()) continue;
        ++tested;
        SCOPED_TRACE(name);
        int rate = 0;
        const std::vector<float> ours = decodeFile(file, &rate);
        ASSERT_FALSE(ours.empty());
        const bool lossy = f.reference == Reference::kOpus || f.reference == Reference::kVorbis;
        const double tolerance = lossy ? 0.1 : 0.002;  // of the tone's level
        for (int c = 0; c < 6; ++c) {
            for (int side = 0; side < 2; ++side) {
                const double want = kLevel * (side == 0 ? m.left[c] : m.right[c]);
                const double got = toneLevel(ours, side, rate, kTones[c]);
                EXPECT_NEAR(got, want, tolerance * kLevel)
                    << kTones[c] << " Hz (channel " << c << ") on the " << (side == 0 ? "left" : "right");
            }
        }
        EXPECT_LE(peak(ours), 1.0f);
    }
    if (tested == 0) GTEST_SKIP() << "no encoder installed";
}

// The matrix itself: full scale on every channel cannot clip, and the
// special cases stay what they are.
TEST(Downmix, Matrix) {
    struct Case {
        const char* what;
        std::vector<Channel> places;
        std::vector<float> left, right;
    };
    using enum Channel;
    const float c = 0.70710678f / 2.41421356f, f = 1.0f / 2.41421356f;
    const Case cases[] = {
        {"mono", {kFrontCentre}, {1}, {1}},
        {"stereo", {kFrontLeft, kFrontRight}, {1, 0}, {0, 1}},
        {"stereo, unknown places", {kUnknown, kUnknown}, {1, 0}, {0, 1}},
        {"swapped", {kFrontRight, kFrontLeft}, {0, 1}, {1, 0}},
        {"5.1",
         {kFrontLeft, kFrontRight, kFrontCentre, kLfe, kBackLeft, kBackRight},
         {f, 0, c, 0, c, 0},
         {0, f, c, 0, 0, c}},
        {"2.1", {kFrontLeft, kFrontRight, kLfe}, {1, 0, 0}, {0, 1, 0}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        StereoDownmix m;
        ASSERT_TRUE(makeStereoDownmix(k.places, &m));
        for (std::size_t i = 0; i < k.places.size(); ++i) {
            EXPECT_NEAR(m.left[i], k.left[i], 1e-6);
            EXPECT_NEAR(m.right[i], k.right[i], 1e-6);
        }
    }
    // Every layout with up to 8 channels: a full-scale frame stays in [-1, 1].
    for (int n = 1; n <= 8; ++n) {
        for (const bool vorbis : {false, true}) {
            std::array<Channel, 8> places{};
            vorbis ? vorbisPositions(n, places) : waveDefaultPositions(n, places);
            StereoDownmix m;
            ASSERT_TRUE(makeStereoDownmix(std::span<const Channel>(places.data(), n), &m));
            std::vector<float> frame(static_cast<std::size_t>(n), 1.0f), out(2);
            downmixToStereo(m, frame.data(), 1, out.data());
            EXPECT_LE(out[0], 1.0f + 1e-6f) << n;
            EXPECT_LE(out[1], 1.0f + 1e-6f) << n;
            EXPECT_NEAR(out[0], out[1], 1e-6f) << n << " channels: balanced";
        }
    }
    StereoDownmix m;
    EXPECT_FALSE(makeStereoDownmix({}, &m));
    std::vector<Channel> tooMany(kMaxDownmixChannels + 1, Channel::kUnknown);
    EXPECT_FALSE(makeStereoDownmix(tooMany, &m));
}

// Length and seeking: lengthMs() from the frame count, and a seek lands on
// the very frame, wherever the stream stood before (Vorbis from its end was
// 256 frames off, and unprimed after any seek, in libsndfile 1.2).
TEST(SndfileSource, LengthAndFrameExactSeek) {
    int tested = 0;
    for (const Fixture& f : fixtures()) {
        const std::string name = f.name;
        if (name != "s16.wav" && name != "s24.flac" && name != "vorbis.ogg" && name != "opus.opus") continue;
        std::string skip;
        const std::string file = make(f, 2, &skip);
        if (!skip.empty()) continue;
        ++tested;
        SCOPED_TRACE(name);
        const std::vector<float> all = decodeFile(file);
        std::string why;
        auto source = openSource(file, &why);
        ASSERT_TRUE(source) << why;
        EXPECT_EQ(source->lengthMs(),
                  static_cast<std::int64_t>(all.size() / 2) * 1000 / source->sampleRate());
        std::vector<float> drain(2 * 4096);
        while (source->render(drain.data(), 4096) > 0) {
        }
        // libsndfile primes the Opus decoder 80 ms ahead: its state then
        // differs from a decode from the start in the last bit (measured:
        // 1.2e-7 at most).
        const double tolerance = f.reference == Reference::kOpus ? 1e-6 : 0.0;
        // From the end, backwards, forwards, into the last page.
        for (const std::int64_t ms : {1400, 1234, 0, 700, 1499, 1300}) {
            source->seek(ms);
            std::vector<float> got(2 * 2048);
            const std::size_t n = source->render(got.data(), 2048);
            const std::size_t at = static_cast<std::size_t>(ms * source->sampleRate() / 1000);
            ASSERT_EQ(n, std::min<std::size_t>(2048, all.size() / 2 - at)) << ms << " ms";
            double worst = 0.0;
            for (std::size_t i = 0; i < 2 * n; ++i)
                worst = std::max(worst, std::abs(double(got[i]) - all[2 * at + i]));
            EXPECT_LE(worst, tolerance) << ms << " ms";
        }
        std::vector<float> got(2 * 16);
        // Past the end, however far (a request from the media controls may
        // say anything): clamped, nothing more. Before the start: the start.
        for (const std::int64_t ms : {std::int64_t{100000}, std::numeric_limits<std::int64_t>::max()}) {
            source->seek(ms);
            EXPECT_EQ(source->render(got.data(), 16), 0u) << ms << " ms";
        }
        source->seek(std::numeric_limits<std::int64_t>::min());
        ASSERT_EQ(source->render(got.data(), 16), 16u);
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], all[i], tolerance) << i;
    }
    if (tested == 0) GTEST_SKIP() << "no encoder installed";
}

// Milliseconds to frames for a seek: any request, at any rate, gives a frame
// from 0 to that of the furthest position, never an overflow.
TEST(Seek, FrameAtMs) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const struct {
        std::int64_t ms;
        int rate;
        std::int64_t frame;
    } cases[] = {
        {0, 44100, 0},
        {1000, 44100, 44100},
        {1499, 48000, 71952},
        {-1, 44100, 0},
        {std::numeric_limits<std::int64_t>::min(), 384000, 0},
        {kMaxSeekMs, 384000, kMaxSeekMs * 384},
        {kMaxSeekMs + 1, 384000, kMaxSeekMs * 384},
        {54345220636028865, 44100, kMaxSeekMs * 441 / 10},  // a length a damaged file claimed
        {kMax, 384000, kMaxSeekMs * 384},
        {kMax, 8000000, kMaxSeekMs * 8000},
    };
    for (const auto& c : cases) EXPECT_EQ(frameAtMs(c.ms, c.rate), c.frame) << c.ms << " ms at " << c.rate;
}

// The name says nothing: a FLAC named .mp3 and a WAV named .ogg play as
// what they are, and give what they give under their own names.
TEST(SndfileSource, FoundByContentNotByName) {
    std::string skip;
    const std::string flac = make(fixture("s16.flac"), 2, &skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    const std::string wav = make(fixture("s16.wav"), 2, &skip);
    const std::string flacAsMp3 = path("really a flac.mp3"), wavAsOgg = path("really a wav.ogg");
    fs::copy_file(flac, flacAsMp3, fs::copy_options::overwrite_existing);
    fs::copy_file(wav, wavAsOgg, fs::copy_options::overwrite_existing);
    // Some taggers put an ID3v2 tag in front of FLAC: still FLAC, every frame.
    const std::string id3 = std::string("ID3\x04\0\0\0\0\x01\0", 10) + std::string(128, '\0');
    const std::string taggedFlac = writeFile("tagged flac.mp3", id3 + readFile(flac));
    for (const auto& [renamed, original] :
         {std::pair{flacAsMp3, flac}, std::pair{wavAsOgg, wav}, std::pair{taggedFlac, flac}}) {
        EXPECT_EQ(detectFormat(support::readBytes(renamed)), Format::kSndfile) << renamed;
        const auto ours = decodeFile(renamed);
        EXPECT_FALSE(ours.empty()) << renamed;
        EXPECT_EQ(ours, decodeFile(original)) << renamed;
    }
}

// A WAV holding what libsndfile does not decode (AC-3) goes on to the FFmpeg
// entry: it plays as the same AC-3 stream does on its own, or both are
// refused with a reason.
TEST(SndfileSource, WavThatLibsndfileRefusesGoesOn) {
    std::string skip;
    const std::string wav = make(fixture("s16.wav"), 2, &skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    const std::string inWav = path("ac3 in a.wav"), alone = path("ac3 alone.ac3");
    ASSERT_TRUE(run({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "ac3", "-f", "wav", inWav}));
    ASSERT_TRUE(run({"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "ac3", alone}));
    EXPECT_EQ(detectFormat(support::readBytes(inWav)), Format::kSndfile);
    std::string why;
    auto source = openSource(inWav, &why);
    EXPECT_TRUE(source || !why.empty());
    EXPECT_EQ(decodeFile(inWav), decodeFile(alone));
}

// A chained Ogg (two Opus files one after the other) whose second link starts
// beyond the probe's head: libsndfile would play the first link alone, so the
// loader sees the other stream at the end and hands the file to the FFmpeg
// entry, which plays both links or refuses with a reason.
TEST(SndfileSource, ChainedOggGoesToTheOtherFamily) {
    const std::string skip = missing({"sox", "opusenc"});
    if (!skip.empty()) GTEST_SKIP() << skip;
    const std::string first = path("link one.opus"), second = path("link two.opus");
    for (const auto& [opus, seconds, hz] : {std::tuple{first, "8", "300"}, std::tuple{second, "6", "700"}}) {
        const std::string wav = opus + ".wav";
        ASSERT_TRUE(run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", seconds, "sine", hz,
                         "vol", "0.4"}));
        ASSERT_TRUE(run({"opusenc", "--quiet", wav, opus}));
    }
    const std::string chained = writeFile("chained.opus", readFile(first) + readFile(second));
    const auto bytes = support::readBytes(chained);
    ASSERT_GT(support::readBytes(first).size(), kProbeBytes) << "the second link must start beyond the head";
    const std::span<const std::uint8_t> all(bytes.data(), bytes.size());
    const auto head = all.first(kProbeBytes), tail = all.last(kProbeBytes);
    EXPECT_EQ(detectFormat(head), Format::kSndfile);
    EXPECT_TRUE(oggEndsInAnotherStream(head, tail));
    const auto single = support::readBytes(first);
    EXPECT_FALSE(
        oggEndsInAnotherStream(std::span(single).first(kProbeBytes), std::span(single).last(kProbeBytes)));

    std::string why;
    auto source = openSource(chained, &why);
    if (!source) {
        EXPECT_FALSE(why.empty());
        return;
    }
    std::vector<float> buffer(2 * 4096);
    std::size_t frames = 0;
    while (const std::size_t got = source->render(buffer.data(), 4096)) frames += got;
    EXPECT_EQ(frames, 14u * 48000) << "both links";
}

// Hand-made WAV headers over a second of 16-bit stereo silence-free data.
std::string wavWith(std::uint32_t dataClaim, const std::string& extraChunk, std::uint16_t channels = 2,
                    std::uint32_t rate = 8000, std::uint16_t blockAlign = 4, std::uint16_t bits = 16) {
    auto le16 = [](std::uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    auto le32 = [](std::uint32_t v) {
        return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
    };
    std::string data;
    for (int i = 0; i < 8000; ++i) {
        const auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(i * 0.3)));
        data += le16(s) + le16(s);
    }
    std::string body = "WAVEfmt " + le32(16) + le16(1) + le16(channels) + le32(rate) +
                       le32(rate * blockAlign) + le16(blockAlign) + le16(bits) + extraChunk + "data" +
                       le32(dataClaim) + data;
    return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

// Damage in the header: a clean refusal with a reason, or as much as the file
// holds, never a crash, a hang or a huge allocation (the sanitizer builds
// and the fuzz target watch the last two).
TEST(SndfileSource, DamagedHeaders) {
    auto le32 = [](std::uint32_t v) {
        return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
    };
    struct Case {
        const char* what;
        std::string bytes;
        double maxSeconds;  // -1: must be refused
    };
    const Case cases[] = {
        {"data claims 0x7FFFF000 bytes", wavWith(0x7FFFF000u, ""), 1.0},
        {"a 4 GiB chunk before the data", wavWith(32000, "junk" + le32(0xFFFFFFF0u)), 1.0},
        // libsndfile 1.2 adds this size to 12 in 32 bits and loops for ever.
        {"a LIST sub-chunk whose size wraps",
         wavWith(32000, "LIST" + le32(24) + "INFOabcd" + le32(0xFFFFFFF8u) + "12345678"), 1.0},
        {"no channels", wavWith(32000, "", 0), -1},
        {"rate zero", wavWith(32000, "", 2, 0), -1},
        {"block align zero", wavWith(32000, "", 2, 8000, 0), 1.0},
        {"zero bits", wavWith(32000, "", 2, 8000, 4, 0), -1},
        {"header only", wavWith(32000, "").substr(0, 44), 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = writeFile(std::string("damaged ") + c.what + ".wav", c.bytes);
        std::string why;
        auto source = openSource(file, &why);
        if (!source) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_GE(c.maxSeconds, 0.0) << "plays";
        std::vector<float> buffer(2 * 4096);
        std::size_t frames = 0;
        while (const std::size_t got = source->render(buffer.data(), 4096)) {
            frames += got;
            ASSERT_LE(frames, 10u * 8000) << "endless";
        }
        EXPECT_LE(double(frames) / source->sampleRate(), c.maxSeconds + 0.01);
    }
}

// Rates: 1 kHz to 384 kHz play at their own rate, outside is refused.
TEST(SndfileSource, Rates) {
    const std::pair<std::uint32_t, bool> cases[] = {
        {999, false}, {1000, true}, {384000, true}, {384001, false}};
    for (const auto& [rate, plays] : cases) {
        const std::string file =
            writeFile("rate " + std::to_string(rate) + ".wav", wavWith(32000, "", 2, rate));
        std::string why;
        auto file_ = InputFile::open(file, &why);
        ASSERT_TRUE(file_);
        auto source = openSndfileSource(file_, &why);
        EXPECT_EQ(source != nullptr, plays) << rate << " Hz: " << why;
        if (source) {
            EXPECT_EQ(source->sampleRate(), static_cast<int>(rate));
        }
    }
}

// Title, artist and album for the media controls: Vorbis comments (UTF-8) and
// a WAV's RIFF INFO list, whose text declares no encoding: UTF-8, GBK or
// Latin-1 (text::tagText).
TEST(SndfileSource, Tags) {
    const auto le32 = [](std::uint32_t v) {
        return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
    };
    const auto info = [&](const std::vector<std::pair<std::string, std::string>>& items) {
        std::string body = "INFO";
        for (const auto& [id, text] : items) {
            std::string value = text + '\0';
            if (value.size() % 2) value += '\0';
            body += id + le32(static_cast<std::uint32_t>(text.size() + 1)) + value;
        }
        return "LIST" + le32(static_cast<std::uint32_t>(body.size())) + body;
    };
    struct Case {
        const char* name;
        std::string bytes;
        Tags expected;
    };
    std::vector<Case> cases = {
        {"info utf8.wav",
         wavWith(32000, info({{"INAM", "晨光"}, {"IART", "李四"}, {"IPRD", "第一张"}})),
         {"晨光", "李四", "第一张"}},
        {"info latin1.wav",
         wavWith(32000, info({{"INAM", "Caf\xe9"}, {"IART", "Band"}})),
         {"Café", "Band", ""}},
        {"info gbk.wav",
         wavWith(32000, info({{"INAM", "\xD4\xC2\xC1\xC1\xB4\xFA\xB1\xED\xCE\xD2\xB5\xC4\xD0\xC4"},
                              {"IART", "\xD6\xDC\xBD\xDC\xC2\xD7"},
                              {"IPRD", "Se\xF1or"}})),
         {"月亮代表我的心", "周杰伦", "Señor"}},
        {"untagged.wav", wavWith(32000, ""), {}},
    };
    std::string skip;
    const std::string wav = make(fixture("s16.wav"), 2, &skip);
    if (skip.empty() && have("flac")) {
        const std::string flac = path("tagged.flac");
        ASSERT_TRUE(run({"flac", "-s", "-f", "-T", "TITLE=Morning", "-T", "ARTIST=Someone", "-T",
                         "ALBUM=First", wav, "-o", flac}));
        cases.push_back({"tagged.flac", readFile(flac), {"Morning", "Someone", "First"}});
    }
    for (const Case& c : cases) {
        std::string why;
        const auto source = openSource(writeFile(std::string("tags ") + c.name, c.bytes), &why);
        ASSERT_TRUE(source) << c.name << ": " << why;
        const Tags got = source->tags();
        EXPECT_EQ(got, c.expected) << c.name << ": " << got.title << " / " << got.artist << " / "
                                   << got.album;
    }
}

}  // namespace
}  // namespace velquora::audio
